// Rewriting blocks of whole lines of a file, on the run's thread or on the run's worker
// threads.
//
// A block is lines as a read buffer holds them, each ending in a line feed (a CR before
// it belongs to the line end). RewriteLines puts each line of a block through the rules
// and hands the result to a sink: the batch run's file sink writes it to the temporary
// file and tells the observer of each changed line at once; a LineBlock keeps it, with
// its changed lines packed (both texts, PackedChanges.h), for the run's thread to pass on
// later, a chunk of them to one call of the observer. Both go through the same code, so a
// file's new bytes and change records are the same on either way.
//
// BlockWorkers rewrites the blocks of one large file on the run's threads, each block with
// a LineRewriter of its own that starts at the tag indentation of the lines before the
// block, and gives them back finished in file order. Pure memory: no file is touched
// here, and the observer is not called from a worker.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "batch/LineRewriter.h"
#include "batch/PackedChanges.h"
#include "helpers/TextScan.h"
#include "platform/IoBuffer.h"
#include "platform/OrderedPool.h"
#include "platform/RunThreads.h"

namespace ossel {

struct RunTally;

// The lines at the start of a block of whole lines in front of the first line that may
// hold the search text: their length, their number, and whether each ends in CR LF.
struct PlainRun {
  std::size_t size = 0;
  std::uint64_t lines = 0;
  bool crLf = true;
};

// Finds the plain runs of blocks of whole lines (each block ends just after a line
// feed) in one pass over their bytes: the places where the search text's first and last
// bytes both stand, sixteen at a time, are compared whole, and the line feeds met on the
// way are counted and checked for their CR. When the comparisons cost more than the
// bytes passed over (a text like "aaab" in "aaaa..."), the search goes on with the
// linear RepeatedSearch. A hit that spans a line end ends the run too; the line it
// starts in then goes through the rules. The text must outlive the search.
class PlainRunSearch {
 public:
  explicit PlainRunSearch(std::string_view text);

  // The plain run at the start of `lines`.
  [[nodiscard]] PlainRun Find(std::string_view lines) const;

 private:
#if defined(__SSE2__)
  [[gnu::always_inline]] inline bool FindInBlocks(const char*& p, const char* limit,
                                                  const char* end, RunTally& tally) const;
#endif

  std::string_view text_;
#if defined(__SSE2__)
  __m128i firsts_{};
  __m128i lasts_{};
#endif
};

// The rules of one file, as RewriteLines takes them: the settings in the file's encoding
// (which must outlive this) and what follows from them.
struct BlockRules {
  BlockRules(const RewriteSettings& rules, UpperCasing upperCasing)
      : settings(rules),
        plainRules(rules),
        onlyReplace(!rules.spaceRule && !rules.tagRule && rules.replacements.empty()),
        search(rules.replaceRule && rules.replacements.empty() ? std::string_view(rules.searchText)
                                                               : std::string_view()),
        casing(upperCasing) {
    // A list of replacements has no one text to search for: every line takes all the rules.
    plainRules.replaceRule = rules.replaceRule && !rules.replacements.empty();
  }
  BlockRules(const BlockRules&) = delete;
  BlockRules& operator=(const BlockRules&) = delete;

  const RewriteSettings& settings;
  // The rules for a line that does not hold the search text: the replace rule would
  // leave it as it is (with a list of replacements, all the rules).
  RewriteSettings plainRules;
  // No rule but the replace rule with one pair is on: then a line changes only where it
  // holds the search text, and the lines between two such lines come out as they were read.
  const bool onlyReplace;
  const PlainRunSearch search;
  const UpperCasing casing;
};

namespace blocklines {

// The plain lines of a run with no rule on but the replace rule: they come out as they
// were read, together when each ends in CR LF (`crLf`), else one by one.
template <class Sink>
void PassAsRead(std::string_view plain, bool crLf, Sink& sink) {
  if (crLf) {
    if (!plain.empty()) sink.UnchangedLines(plain);
    return;
  }
  std::size_t from = 0;
  while (from < plain.size()) {
    const std::size_t feed = plain.find('\n', from);
    std::size_t to = feed;
    if (to > from && plain[to - 1] == '\r') --to;
    sink.Unchanged(plain.substr(from, to - from));
    from = feed + 1;
  }
}

// The plain lines of a run (none holds the search text) through the rules but the replace
// rule, each in turn; the unchanged ones that end in CR LF go to the sink together. They
// open the run, so a line's place among them is its place in the run (sink.Rewritten).
// Returns the number of lines.
template <class Sink>
std::uint64_t RewritePlain(std::string_view plain, const BlockRules& rules, LineRewriter& rewriter,
                           std::string& scratch, Sink& sink) {
  std::uint64_t count = 0;
  // [block, from): unchanged lines with CR LF not yet handed on.
  std::size_t block = 0;
  const auto handBlock = [&](std::size_t to) {
    if (to > block) sink.UnchangedLines(plain.substr(block, to - block));
  };
  std::size_t from = 0;
  while (from < plain.size()) {
    const auto feed = static_cast<std::size_t>(
        static_cast<const char*>(std::memchr(plain.data() + from, '\n', plain.size() - from)) -
        plain.data());
    std::size_t to = feed;
    const bool crLf = to > from && plain[to - 1] == '\r';
    if (crLf) --to;
    const std::string_view line = plain.substr(from, to - from);
    if (rewriter.RewriteInto(line, rules.plainRules, scratch)) {
      handBlock(from);
      sink.Rewritten(line, std::string_view(scratch), count);
      block = feed + 1;
    } else if (!crLf) {
      handBlock(from);
      sink.Unchanged(line);
      block = feed + 1;
    }
    ++count;
    from = feed + 1;
  }
  handBlock(plain.size());
  return count;
}

// The bytes of `in` in front of the line in which `hits` finds the next search text
// (all of them when there is none).
inline std::size_t PlainBeforeHit(std::string_view in, textscan::RepeatedSearch& hits) {
  const char* const hit = hits.Next(in.data(), in.data() + in.size());
  if (hit == nullptr) return in.size();
  const void* const feed = ::memrchr(in.data(), '\n', static_cast<std::size_t>(hit - in.data()));
  return feed == nullptr ? 0
                         : static_cast<std::size_t>(static_cast<const char*>(feed) - in.data()) + 1;
}

}  // namespace blocklines

// Puts each line of `lines` (whole lines, the last one ending in a line feed) through
// `rules` with `rewriter`, in order, and hands it to `sink`:
//   sink.Unchanged(line)        a line that comes out as it was read (without its end);
//   sink.UnchangedLines(bytes)  lines that come out as they were read, each of which ends
//                               in CR LF, with their ends;
//   sink.Rewritten(line, out, k) a line a rule rewrote (out may still equal line), the
//                               k-th (from 0) of the lines since the last Taken;
//   sink.Taken(bytes, count)    the lines so far since the last Taken are done: `bytes`
//                               bytes, `count` lines; false stops the rewrite there.
// The lines are taken in runs: the plain lines in front of the next line that may hold
// the search text, and that line. Each line comes out with CR LF at its end. `scratch`
// holds rewritten lines; `out` views it and is valid until the sink's call returns.
// Returns false when Taken did. Throws what the sink throws.
template <class Sink>
bool RewriteLines(std::string_view lines, const BlockRules& rules, LineRewriter& rewriter,
                  std::string& scratch, Sink& sink) {
  assert(!lines.empty() && lines.back() == '\n');
  const RewriteSettings& settings = rules.settings;
  // With other rules beside the replace rule, where the next line that holds the search
  // text starts is all that is needed of the search: a plain search for it, and the start
  // of the line it stands in.
  std::optional<textscan::RepeatedSearch> hits;
  if (!rules.onlyReplace && settings.replaceRule && !settings.searchText.empty()) {
    hits.emplace(settings.searchText);
  }
  while (!lines.empty()) {
    // The lines in front of the next one that may hold the search text (all of them,
    // without the replace rule) need no search of their own. With no other rule on they
    // go through as they are, or with CR LF put at their ends; otherwise each goes
    // through the other rules. That next line goes through all the rules. Without the
    // replace rule every line is plain; only the way with the replace rule alone needs
    // their count and line ends.
    const PlainRun run = rules.onlyReplace ? rules.search.Find(lines)
                         : hits ? PlainRun{blocklines::PlainBeforeHit(lines, *hits), 0, false}
                                : PlainRun{lines.size(), 0, false};
    const std::string_view plain = lines.substr(0, run.size);
    std::uint64_t count = run.lines;
    if (rules.onlyReplace) {
      blocklines::PassAsRead(plain, run.crLf, sink);
    } else {
      count = blocklines::RewritePlain(plain, rules, rewriter, scratch, sink);
    }
    std::size_t taken = run.size;
    if (taken < lines.size()) {
      const std::size_t feed = lines.find('\n', taken);
      std::string_view line = lines.substr(taken, feed - taken);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (rewriter.RewriteInto(line, settings, scratch)) {
        sink.Rewritten(line, std::string_view(scratch), count);
      } else {
        sink.Unchanged(line);
      }
      ++count;
      taken = feed + 1;
    }
    lines.remove_prefix(taken);
    if (!sink.Taken(taken, count)) return false;
  }
  return true;
}

// Bytes in one piece that grows as they are appended (no zero fill, unlike a string's
// resize), in an aligned buffer; its capacity is kept when it is cleared. It may take
// over a buffer that holds its bytes somewhere inside, in exchange for its own.
class ByteBlock {
 public:
  [[nodiscard]] std::string_view View() const noexcept { return {data_.get() + begin_, size_}; }
  [[nodiscard]] std::size_t Size() const noexcept { return size_; }
  void Clear() noexcept { begin_ = size_ = 0; }
  // Appends the bytes; throws std::bad_alloc.
  void Append(std::string_view bytes) {
    if (bytes.size() > Room()) Grow(bytes.size());
    if (!bytes.empty()) std::memcpy(data_.get() + begin_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  // Appends the line and CR LF; throws std::bad_alloc.
  void AppendLine(std::string_view line) {
    if (line.size() + 2 > Room()) Grow(line.size() + 2);
    char* to = data_.get() + begin_ + size_;
    if (!line.empty()) std::memcpy(to, line.data(), line.size());
    to[line.size()] = '\r';
    to[line.size() + 1] = '\n';
    size_ += line.size() + 2;
  }

  // When empty: gives away the block's buffer, one of at least `size` bytes (made when
  // its own is smaller), for Adopt to give it another one. Throws std::bad_alloc.
  [[nodiscard]] platform::IoBuffer TakeBuffer(std::size_t size);
  // After TakeBuffer: the bytes are [begin, begin + size) of `buffer`, which the block
  // takes over.
  void Adopt(platform::IoBuffer buffer, std::size_t begin, std::size_t size) noexcept;

 private:
  [[nodiscard]] std::size_t Room() const noexcept {
    return data_.get_deleter().size - begin_ - size_;
  }
  void Grow(std::size_t more);

  platform::IoBuffer data_;  // its deleter holds the capacity; 0 for none
  std::size_t begin_ = 0;
  std::size_t size_ = 0;
};

// Lines of a file to be rewritten together, as the run's thread took them (in parts: a
// read buffer's whole lines, or one line read across its end), and once rewritten, what
// they came out as: their new bytes, their changed lines packed in chunks (both texts
// copied, so that the run's thread hands them on a chunk at a time), and the runs of lines
// (RewriteLines), to be passed on run by run as the run's thread would have taken them.
//
// The run tells the progress each time the bytes it has taken of a file reach another
// multiple of kIoBufferSize (counting a scan pass too). A block told where it starts among
// those bytes (SetStartPosition) closes its chunk at each run of lines that reaches one, so
// that a chunk's lines come before the progress and the chunk can be handed on whole.
// Whether taking `taken` more bytes of a file, after `position` taken so far (by both
// passes), reaches another multiple of kIoBufferSize: there the run tells the progress.
[[nodiscard]] constexpr bool ReachesProgressStep(std::uint64_t position,
                                                 std::uint64_t taken) noexcept {
  return (position + taken) / platform::kIoBufferSize != position / platform::kIoBufferSize;
}

class LineBlock {
 public:
  // A run of lines taken: the number of the block's changed lines up to its end and where
  // they end among the chunks (in chunk `chunk`, at byte `chunkEnd`; 0 and 0 before the
  // first), its line count and what the run counts it as read.
  // (Narrow counts: a block holds lines of a few hundred kilobytes.)
  struct Piece {
    std::uint32_t changesEnd = 0;
    std::uint32_t chunk = 0;
    std::uint32_t lines = 0;
    std::uint32_t countedAs = 0;
    std::size_t chunkEnd = 0;
  };

  [[nodiscard]] bool Empty() const noexcept { return parts_.empty(); }
  // The block's lines, with their line ends.
  [[nodiscard]] std::string_view Lines() const noexcept { return lines_.View(); }
  // Drops the lines and what they came out as, keeping the memory.
  void Clear() noexcept;
  // Appends whole lines, the last ending in a line feed, as they are counted as read.
  void AddLines(std::string_view lines);
  // Appends one line given without its line end, counted as `countedAs` bytes read.
  void AddLine(std::string_view line, std::size_t countedAs);
  // Takes whole lines (as AddLines) without copying them, for an empty block: `take`
  // is given a buffer of at least `size` bytes and puts the lines' buffer in its place,
  // returning where in it the lines start, and their size (noexcept). Throws
  // std::bad_alloc, before `take` is called.
  template <class Take>
  void AdoptLines(std::size_t size, Take take) {
    assert(Empty());
    parts_.reserve(1);
    platform::IoBuffer buffer = lines_.TakeBuffer(size);
    const auto [begin, length] = take(buffer);
    static_assert(noexcept(take(buffer)));
    assert(length != 0 && buffer.get()[begin + length - 1] == '\n');
    lines_.Adopt(std::move(buffer), begin, length);
    parts_.push_back({length, 0});
    counted_ += length;
  }

  // Rewrites the lines, part by part, starting at tag indentation StartIndent();
  // `keepUnchanged`: the unchanged lines are kept in Out() too (to be written). Stops
  // after the run of lines that takes Out() to `maxOut` bytes or beyond, so that rules
  // that make lines much longer keep the block bounded; the lines left are the rest.
  // Throws std::bad_alloc.
  void Rewrite(const BlockRules& rules, bool keepUnchanged, std::size_t maxOut);

  // After Rewrite: the lines it left, in parts as they were added (none when it rewrote
  // them all), for the run's thread to rewrite from tag indentation RestIndent(). A part
  // of one line counts as `countedAs` bytes read, others (countedAs 0) as their bytes.
  struct Rest {
    std::string_view lines;
    std::size_t countedAs;
  };
  [[nodiscard]] std::vector<Rest> RestParts() const;
  [[nodiscard]] std::int32_t RestIndent() const noexcept { return restIndent_; }

  // After Rewrite: the runs of lines, the new bytes, and the changed lines packed in
  // chunks, with the number of lines in each (ChunkLines). The caller may take a chunk's
  // memory, leaving one of kPackedChunkBytes or none in its place.
  [[nodiscard]] const std::vector<Piece>& Pieces() const noexcept { return pieces_; }
  [[nodiscard]] std::string_view Out() const noexcept { return out_.View(); }
  [[nodiscard]] std::span<PackedChunk> Chunks() noexcept { return {chunks_.data(), chunksUsed_}; }
  [[nodiscard]] std::size_t ChunkLines(std::size_t chunk) const noexcept {
    return chunkLines_[chunk];
  }

  // The bytes the run counts the block's lines as read.
  [[nodiscard]] std::uint64_t Counted() const noexcept { return counted_; }
  // Where the block's lines start among the bytes the run counts as taken of the file.
  void SetStartPosition(std::uint64_t position) noexcept { startPosition_ = position; }

  // The tag indentation of the lines in front of the block.
  [[nodiscard]] std::int32_t StartIndent() const noexcept { return startIndent_; }
  void SetStartIndent(std::int32_t indent) noexcept { startIndent_ = indent; }

 private:
  friend class BlockSink;
  // Where a part's lines end in Lines(); for one line, what it counts as read (else 0).
  struct Part {
    std::size_t linesEnd;
    std::size_t lineCountedAs;
  };

  // Packs changed line number `line` (from 1 at the block's first line) into the open
  // chunk, opening one first when there is none or it has no room. Throws std::bad_alloc.
  void AppendChange(std::uint64_t line, std::string_view before, std::string_view after);

  ByteBlock lines_;
  ByteBlock out_;
  std::vector<PackedChunk> chunks_;      // [0, chunksUsed_) hold this block's lines
  std::vector<std::size_t> chunkLines_;  // the lines in each
  std::size_t chunksUsed_ = 0;
  bool chunkOpen_ = false;  // the last chunk used takes more lines
  std::size_t changes_ = 0;
  std::uint64_t counted_ = 0;
  std::uint64_t startPosition_ = 0;
  std::vector<Part> parts_;
  std::vector<Piece> pieces_;
  std::string scratch_;
  std::int32_t startIndent_ = 0;
  std::size_t restPart_ = 0;  // the part the rest starts in; parts_.size(): no rest
  std::size_t restFrom_ = 0;  // where in Lines()
  std::int32_t restIndent_ = 0;
};

// The tag indentation after `lines` (whole lines) for one that was `before` in front of
// them: that of their last tag line, found from their end.
[[nodiscard]] std::int32_t TagIndentAfter(std::string_view lines, std::int32_t before);

// Rewrites the blocks of one file on the run's threads and gives them back in file order.
// The run's thread fills the current block (Current) and hands it over (Hand) when it is
// big enough; each block is a piece of an ordered pool (at most `workers` of them rewritten
// at once), taken back finished in the order handed over. At most workers + 1 blocks exist.
//
// Ownership: the object owns its pool and every block; a piece touches only its block, from
// Hand until the block is taken back, and the rules, which it only reads and which must
// outlive the object. The run's thread keeps the tag indentation of the lines handed so far
// and gives each block its start. The destructor drops the blocks not begun and lets those
// under way end; it never throws.
class BlockWorkers {
 public:
  // The lines at most that a block holds before it is handed over, roughly.
  static constexpr std::size_t kBlockLines = 128 * 1024;

  // Rewrites the blocks of a file by `rules` on `threads` (which must outlive the object),
  // at most `workers` (at least 1) at once, from tag indentation `indent` on, whose next
  // lines start at `position` among the bytes the run counts as taken
  // (LineBlock::SetStartPosition); `keepUnchanged` and `maxOut` as LineBlock::Rewrite takes
  // them. Throws std::bad_alloc.
  BlockWorkers(platform::RunThreads& threads, unsigned workers, const BlockRules& rules,
               bool keepUnchanged, std::size_t maxOut, std::int32_t indent, std::uint64_t position);
  BlockWorkers(const BlockWorkers&) = delete;
  BlockWorkers& operator=(const BlockWorkers&) = delete;
  ~BlockWorkers() = default;

  // The block being filled (a fresh one after a Hand or Next). Throws std::bad_alloc.
  [[nodiscard]] LineBlock& Current();
  // Whether the block being filled holds enough to be handed over.
  [[nodiscard]] bool Full() const noexcept {
    return current_ != nullptr && current_->Lines().size() >= kBlockLines;
  }

  // Hands the block being filled (not empty) over and returns the earliest block in
  // flight, finished, when `workers` others were in flight; else null. The block returned
  // is valid until the next call. Throws what a rewrite failed with (std::bad_alloc).
  [[nodiscard]] LineBlock* Hand();
  // Hands over the block being filled when it holds lines, then returns the earliest
  // block in flight, finished, or null when none is left. Valid until the next call.
  // Throws as Hand.
  [[nodiscard]] LineBlock* Next();

  // The tag indentation after all lines handed over (after Next gave null: all lines).
  [[nodiscard]] std::int32_t TagIndent() const noexcept { return indent_; }
  // Goes on from tag indentation `indent` and position `position` (after Next gave null,
  // for lines the run's thread rewrote itself).
  void GoOnFrom(std::int32_t indent, std::uint64_t position) noexcept {
    indent_ = indent;
    position_ = position;
  }

 private:
  // The block given back last goes to the idle ones.
  void PutBackGiven() noexcept;

  const BlockRules& rules_;
  const bool keepUnchanged_;
  const std::size_t maxOut_;
  const std::size_t workers_;
  std::int32_t indent_;
  std::uint64_t position_;                          // where the next block handed over starts
  std::vector<std::unique_ptr<LineBlock>> blocks_;  // every block made
  std::vector<LineBlock*> idle_;
  LineBlock* current_ = nullptr;
  LineBlock* given_ = nullptr;  // the block given back last
  // Last: the blocks under way end before the blocks go.
  platform::OrderedPool<LineBlock*> rewrites_;
};

}  // namespace ossel
