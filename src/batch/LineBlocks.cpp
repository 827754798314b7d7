// Rewriting blocks of whole lines; the contract is in LineBlocks.h.
#include "batch/LineBlocks.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "helpers/TextScan.h"

namespace ossel {

// A plain run as its bytes go by: where it ends so far (just after the last line feed
// met), its lines, whether each line feed had its CR, and whether the byte before the
// next one is a CR (none is before the first, which starts a line). A local of the
// search, so that it stays in registers.
struct RunTally {
  explicit RunTally(const char* begin) : start(begin) {}

  // Takes in the bytes [p, to) one by one.
  void Bytes(const char* p, const char* to) {
    for (; p < to; ++p) {
      if (*p == '\n') {
        if (carry == 0) crLf = false;
        ++lines;
        size = static_cast<std::size_t>(p - start) + 1;
      }
      carry = *p == '\r' ? 1 : 0;
    }
  }
  [[nodiscard]] PlainRun Run() const { return {size, lines, crLf}; }

  const char* const start;
  std::size_t size = 0;
  std::uint64_t lines = 0;
  bool crLf = true;
  unsigned carry = 0;
};

namespace {

#if defined(__SSE2__)
// The line feeds of sixteen-byte blocks, taken in without a branch per block, whose
// outcome would follow the line lengths: counted in byte lanes (added up every 255
// blocks and when settled), a line feed without its CR or-ed into `bare_`, and the
// block of the last line feed met kept for the run's size.
class FeedLanes {
 public:
  // The line feeds and CRs of the sixteen bytes at p, the first of which follows a CR
  // when `carry` is 1.
  struct Block {
    Block(const char* p, unsigned carry) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      isFeed = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'));
      feeds = static_cast<unsigned>(_mm_movemask_epi8(isFeed));
      crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
      crBefore = (crs << 1 | carry) & 0xFFFF;
    }
    __m128i isFeed;
    unsigned feeds;     // bit i: byte i is a line feed
    unsigned crs;       // bit i: byte i is a CR
    unsigned crBefore;  // bit i: the byte before byte i is a CR
  };

  // Takes in the whole block at p.
  void Add(const char* p, const Block& block, RunTally& tally) {
    lanes_ = _mm_sub_epi8(lanes_, block.isFeed);
    bare_ |= block.feeds & ~block.crBefore;
    tally.carry = block.crs >> 15;
    lastBlock_ = block.feeds != 0 ? p : lastBlock_;
    lastFeeds_ = block.feeds != 0 ? block.feeds : lastFeeds_;
    if (++blocks_ == 255) AddUp(tally);
  }

  // Puts what the blocks taken in so far hold into `tally`, for the bytes after them.
  void Settle(RunTally& tally) {
    AddUp(tally);
    if (bare_ != 0) tally.crLf = false;
    if (lastFeeds_ != 0) tally.size = EndAfterLastFeed(lastBlock_, lastFeeds_, tally);
  }

  // Takes in the line feeds of the block at p in front of its byte `at` (after Settle).
  static void AddFront(const char* p, const Block& block, unsigned at, RunTally& tally) {
    const unsigned before = block.feeds & ((1u << at) - 1);
    if ((before & ~block.crBefore) != 0) tally.crLf = false;
    for (unsigned f = before; f != 0; f &= f - 1) ++tally.lines;
    if (before != 0) tally.size = EndAfterLastFeed(p, before, tally);
  }

 private:
  // Just after the last of the line feeds `feeds` of the block at p.
  static std::size_t EndAfterLastFeed(const char* p, unsigned feeds, const RunTally& tally) {
    return static_cast<std::size_t>(p - tally.start) + 32 -
           static_cast<std::size_t>(__builtin_clz(feeds));
  }

  void AddUp(RunTally& tally) {
    const __m128i sums = _mm_sad_epu8(lanes_, _mm_setzero_si128());
    tally.lines += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                   static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    lanes_ = _mm_setzero_si128();
    blocks_ = 0;
  }

  __m128i lanes_ = _mm_setzero_si128();
  unsigned blocks_ = 0;
  unsigned bare_ = 0;
  const char* lastBlock_ = nullptr;
  unsigned lastFeeds_ = 0;
};
#endif

}  // namespace

PlainRunSearch::PlainRunSearch(std::string_view text) : text_(text) {
#if defined(__SSE2__)
  if (!text.empty()) {
    firsts_ = _mm_set1_epi8(text.front());
    lasts_ = _mm_set1_epi8(text.back());
  }
#endif
}

#if defined(__SSE2__)
// Sixteen places at a time from p, while the sixteen bytes at their last byte lie before
// `end`. True when the run ended (tally holds it); false with p at the first place left,
// tally taken up to it.
bool PlainRunSearch::FindInBlocks(const char*& p, const char* limit, const char* end,
                                  RunTally& tally) const {
  const std::size_t m = text_.size();
  FeedLanes lanes;
  std::size_t compared = 0;
  for (; limit - p >= 16; p += 16) {
    const FeedLanes::Block block(p, tally.carry);
    for (unsigned c = textscan::EdgeCandidates(p, m - 1, firsts_, lasts_); c != 0; c &= c - 1) {
      const auto at = static_cast<unsigned>(__builtin_ctz(c));
      if (std::memcmp(p + at, text_.data(), m) == 0) {
        lanes.Settle(tally);
        FeedLanes::AddFront(p, block, at, tally);
        return true;
      }
      compared += m;
      if (compared > static_cast<std::size_t>(p - tally.start) + 4096) {
        lanes.Settle(tally);
        const char* hit = textscan::RepeatedSearch(text_).Next(p, end);
        tally.Bytes(p, hit == nullptr ? end : hit);
        return true;
      }
    }
    lanes.Add(p, block, tally);
  }
  lanes.Settle(tally);
  return false;
}
#endif

PlainRun PlainRunSearch::Find(std::string_view lines) const {
  RunTally tally(lines.data());
  const std::size_t m = text_.size();
  const char* p = lines.data();
  const char* const end = p + lines.size();
  if (m == 0 || lines.size() < m) {
    tally.Bytes(p, end);
    return tally.Run();
  }
  const char* const limit = end - (m - 1);  // one past the last place the text may start
#if defined(__SSE2__)
  if (FindInBlocks(p, limit, end, tally)) return tally.Run();
#endif
  for (; p < end; ++p) {
    if (p < limit && *p == text_.front() && std::memcmp(p, text_.data(), m) == 0) break;
    tally.Bytes(p, p + 1);
  }
  return tally.Run();
}

void ByteBlock::Grow(std::size_t more) {
  const std::size_t capacity =
      std::max({data_.get_deleter().size * 2, size_ + more, std::size_t{4096}});
  platform::IoBuffer data = platform::MakeIoBuffer(capacity);
  if (size_ != 0) std::memcpy(data.get(), data_.get() + begin_, size_);
  data_ = std::move(data);
  begin_ = 0;
}

platform::IoBuffer ByteBlock::TakeBuffer(std::size_t size) {
  assert(size_ == 0);
  if (data_.get_deleter().size < size) return platform::MakeIoBuffer(size);
  begin_ = 0;
  platform::IoBuffer own = std::move(data_);
  data_ = platform::IoBuffer();  // with no capacity
  return own;
}

void ByteBlock::Adopt(platform::IoBuffer buffer, std::size_t begin, std::size_t size) noexcept {
  assert(size_ == 0 && begin + size <= buffer.get_deleter().size);
  data_ = std::move(buffer);
  begin_ = begin;
  size_ = size;
}

void LineBlock::Clear() noexcept {
  restPart_ = 0;
  restFrom_ = 0;
  lines_.Clear();
  out_.Clear();
  chunksUsed_ = 0;
  chunkOpen_ = false;
  changes_ = 0;
  counted_ = 0;
  parts_.clear();
  pieces_.clear();
}

void LineBlock::AddLines(std::string_view lines) {
  assert(!lines.empty() && lines.back() == '\n');
  lines_.Append(lines);
  parts_.push_back({lines_.Size(), 0});
  counted_ += lines.size();
}

void LineBlock::AddLine(std::string_view line, std::size_t countedAs) {
  // With CR LF at its end the line reads back as it is, also when it ends in a CR itself.
  lines_.AppendLine(line);
  parts_.push_back({lines_.Size(), countedAs});
  counted_ += countedAs;
}

void LineBlock::AppendChange(std::uint64_t line, std::string_view before, std::string_view after) {
  const std::size_t size = PackedChangeSize(before.size(), after.size());
  if (!chunkOpen_ || chunks_[chunksUsed_ - 1].capacity - chunks_[chunksUsed_ - 1].used < size) {
    if (chunksUsed_ == chunks_.size()) {
      chunks_.emplace_back();
      chunkLines_.push_back(0);
    }
    PackedChunk& chunk = chunks_[chunksUsed_];
    // A chunk of the usual size, which the observer may take; larger only for one line
    // that needs it, and not kept so for the lines after it.
    const std::size_t capacity = std::max(size, kPackedChunkBytes);
    if (chunk.capacity < capacity ||
        (capacity == kPackedChunkBytes && chunk.capacity != capacity)) {
      // Not zeroed: only the bytes packed are read.
      chunk.data.reset(new char[capacity]);
      chunk.capacity = capacity;
    }
    chunk.used = 0;
    chunkLines_[chunksUsed_] = 0;
    ++chunksUsed_;
    chunkOpen_ = true;
  }
  PackedChunk& chunk = chunks_[chunksUsed_ - 1];
  PackChange(chunk.data.get() + chunk.used, line, before, after);
  chunk.used += size;
  ++chunkLines_[chunksUsed_ - 1];
  ++changes_;
}

// Keeps a block's new bytes, its runs of lines and its changed lines.
class BlockSink {
 public:
  BlockSink(LineBlock& block, bool keepUnchanged, std::size_t maxOut)
      : block_(block),
        keepUnchanged_(keepUnchanged),
        maxOut_(maxOut),
        position_(block.startPosition_) {}

  void Unchanged(std::string_view line) {
    if (keepUnchanged_) block_.out_.AppendLine(line);
  }
  void UnchangedLines(std::string_view lines) {
    if (keepUnchanged_) block_.out_.Append(lines);
  }
  void Rewritten(std::string_view line, std::string_view out, std::uint64_t sinceTaken) {
    if (out == line) {
      Unchanged(line);
      return;
    }
    block_.out_.AppendLine(out);
    block_.AppendChange(linesTaken_ + sinceTaken + 1, line, out);
  }
  bool Taken(std::size_t bytes, std::uint64_t lines) {
    linesTaken_ += lines;
    const std::size_t counted = countedAs_ != 0 ? countedAs_ : bytes;
    const std::size_t chunk = block_.chunksUsed_ == 0 ? 0 : block_.chunksUsed_ - 1;
    block_.pieces_.push_back({static_cast<std::uint32_t>(block_.changes_),
                              static_cast<std::uint32_t>(chunk), static_cast<std::uint32_t>(lines),
                              static_cast<std::uint32_t>(counted),
                              block_.chunksUsed_ == 0 ? 0 : block_.chunks_[chunk].used});
    // The run tells the progress after this run of lines: the chunk ends here.
    if (ReachesProgressStep(position_, counted)) block_.chunkOpen_ = false;
    position_ += counted;
    taken_ += bytes;
    return block_.out_.Size() < maxOut_;
  }
  // Where in the block's lines the runs taken so far end.
  [[nodiscard]] std::size_t TakenTo() const noexcept { return taken_; }
  // A part of one line counts as this many bytes read; 0: as its bytes.
  void CountAs(std::size_t bytes) { countedAs_ = bytes; }

 private:
  LineBlock& block_;
  const bool keepUnchanged_;
  const std::size_t maxOut_;
  std::size_t countedAs_ = 0;
  std::size_t taken_ = 0;
  std::uint64_t linesTaken_ = 0;  // the lines of the runs taken so far
  std::uint64_t position_;        // where the runs taken so far end among the bytes counted
};

void LineBlock::Rewrite(const BlockRules& rules, bool keepUnchanged, std::size_t maxOut) {
  LineRewriter rewriter(rules.casing);
  rewriter.SetTagIndent(startIndent_);
  BlockSink sink(*this, keepUnchanged, maxOut);
  const std::string_view lines = lines_.View();
  restPart_ = parts_.size();
  std::size_t from = 0;
  for (std::size_t p = 0; p < parts_.size(); ++p) {
    sink.CountAs(parts_[p].lineCountedAs);
    if (!RewriteLines(lines.substr(from, parts_[p].linesEnd - from), rules, rewriter, scratch_,
                      sink)) {
      // A part of one line is one run: the rest never starts inside it.
      restFrom_ = sink.TakenTo();
      restPart_ = restFrom_ == parts_[p].linesEnd ? p + 1 : p;
      restIndent_ = rewriter.TagIndent();
      return;
    }
    from = parts_[p].linesEnd;
  }
}

std::vector<LineBlock::Rest> LineBlock::RestParts() const {
  std::vector<Rest> rest;
  std::size_t from = restFrom_;
  for (std::size_t p = restPart_; p < parts_.size(); ++p) {
    rest.push_back({Lines().substr(from, parts_[p].linesEnd - from), parts_[p].lineCountedAs});
    from = parts_[p].linesEnd;
  }
  return rest;
}

std::int32_t TagIndentAfter(std::string_view lines, std::int32_t before) {
  // A tag line holds a "<": only the lines that do are looked at, from the end.
  std::size_t end = lines.size();
  while (end > 0) {
    const void* bracket = ::memrchr(lines.data(), '<', end);
    if (bracket == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(bracket) - lines.data());
    const void* feed = at == 0 ? nullptr : ::memrchr(lines.data(), '\n', at);
    const std::size_t start =
        feed == nullptr
            ? 0
            : static_cast<std::size_t>(static_cast<const char*>(feed) - lines.data()) + 1;
    const std::size_t lineEnd = lines.find('\n', at);  // the lines end in a line feed
    const std::int32_t indent = LineRewriter::TagLineIndent(lines.substr(start, lineEnd - start));
    if (indent >= 0) return indent;
    end = start;
  }
  return before;
}

unsigned DefaultBlockWorkers() noexcept {
  // A thread for the reading and the writing is the run's, the others rewrite, and more
  // than four gain little.
  const unsigned threads = std::thread::hardware_concurrency();
  return std::min(threads > 1 ? threads - 1 : 0u, 4u);
}

BlockWorkers::BlockWorkers(platform::RunThreads& threads, unsigned workers, const BlockRules& rules,
                           bool keepUnchanged, std::size_t maxOut, std::int32_t indent,
                           std::uint64_t position)
    : rules_(rules),
      keepUnchanged_(keepUnchanged),
      maxOut_(maxOut),
      workers_(workers),
      indent_(indent),
      position_(position),
      rewrites_(threads, workers, workers + 1) {
  assert(workers >= 1);
}

void BlockWorkers::PutBackGiven() noexcept {
  if (given_ == nullptr) return;
  idle_.push_back(given_);  // never beyond the capacity reserved when it was made
  given_ = nullptr;
}

LineBlock& BlockWorkers::Current() {
  PutBackGiven();
  if (current_ == nullptr) {
    if (idle_.empty()) {
      blocks_.reserve(workers_ + 1);
      idle_.reserve(workers_ + 1);
      blocks_.push_back(std::make_unique<LineBlock>());
      idle_.push_back(blocks_.back().get());
    }
    current_ = idle_.back();
    idle_.pop_back();
    current_->Clear();
  }
  return *current_;
}

LineBlock* BlockWorkers::Hand() {
  assert(current_ != nullptr && !current_->Empty());
  PutBackGiven();
  current_->SetStartIndent(indent_);
  current_->SetStartPosition(position_);
  position_ += current_->Counted();
  if (rules_.settings.spaceRule) indent_ = TagIndentAfter(current_->Lines(), indent_);
  LineBlock* const block = current_;
  rewrites_.Submit([this, block] {
    block->Rewrite(rules_, keepUnchanged_, maxOut_);
    return block;
  });
  current_ = nullptr;
  if (rewrites_.InFlight() <= workers_) return nullptr;
  given_ = rewrites_.Take();
  return given_;
}

LineBlock* BlockWorkers::Next() {
  if (current_ != nullptr && !current_->Empty()) {
    if (LineBlock* done = Hand()) return done;
  }
  PutBackGiven();
  if (rewrites_.InFlight() == 0) return nullptr;
  given_ = rewrites_.Take();
  return given_;
}

}  // namespace ossel
