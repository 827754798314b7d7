#include "batch/FileRewrite.h"

#include <span>
#include <utility>
#include <vector>

#include "batch/RunMessages.h"
#include "helpers/OsselSubory.h"
#include "platform/IoFailure.h"

namespace ossel {
namespace {

constexpr std::uint8_t kFileColumnWidth = 40;

// Tells the observer the changed lines of one block given back by the workers, in file
// order, each chunk's in one call, whole when it can be: then the observer may take it.
// `linesBefore`: the file's lines in front of the block, the base of its lines' numbers.
class ChangeTeller {
 public:
  ChangeTeller(BatchObserver& observer, std::string_view column, const platform::Encoding& encoding,
               LineBlock& block, std::uint64_t linesBefore) noexcept
      : observer_(observer),
        column_(column),
        encoding_(encoding),
        block_(block),
        chunks_(block.Chunks()),
        linesBefore_(linesBefore) {}

  // Tells the changed lines in front of byte `end` of chunk `last`, the block's first
  // `changesEnd` changed lines when that is inside a chunk.
  void TellUpTo(std::size_t last, std::size_t end, std::size_t changesEnd) {
    while (chunk_ < chunks_.size() && (chunk_ < last || (chunk_ == last && from_ < end))) {
      PackedChunk& lines = chunks_[chunk_];
      const std::size_t to = chunk_ < last ? lines.used : end;
      const bool toEnd = to == lines.used;
      const std::size_t count =
          (toEnd ? chunkFirst_ + block_.ChunkLines(chunk_) : changesEnd) - told_;
      const bool whole = from_ == 0 && toEnd;
      observer_.OnChanges(
          PackedChangeRecords{column_, std::string_view(lines.data.get() + from_, to - from_),
                              count, &encoding_, whole ? &lines : nullptr, linesBefore_});
      told_ += count;
      if (toEnd) {
        chunkFirst_ += block_.ChunkLines(chunk_);
        ++chunk_;
        from_ = 0;
      } else {
        from_ = to;
      }
    }
  }
  // Tells the changed lines not yet told.
  void TellRest() { TellUpTo(chunks_.size(), 0, 0); }

 private:
  BatchObserver& observer_;
  const std::string_view column_;
  const platform::Encoding& encoding_;
  LineBlock& block_;
  const std::span<PackedChunk> chunks_;
  const std::uint64_t linesBefore_;
  std::size_t chunk_ = 0;       // the first chunk with lines not yet told
  std::size_t from_ = 0;        // where they start in it
  std::size_t chunkFirst_ = 0;  // the changed lines of the block in front of it
  std::size_t told_ = 0;        // the changed lines of the block told
};

}  // namespace

// The lines of a large file rewritten in blocks on the workers' threads: each block comes
// back here, in file order, to be written and told as the lines were read. A line too long
// for a block goes through the rules here, once the blocks before it are passed on. The
// workers and the rules must outlive the object.
class FileRewrite::Blocks {
 public:
  Blocks(FileRewrite& file, BlockWorkers& workers, const BlockRules& rules) noexcept
      : file_(file), workers_(workers), rules_(rules) {}

  // Every line from here on; false when a stop was requested.
  [[nodiscard]] bool Run() {
    for (;;) {
      const std::string_view buffered = file_.input_->MoreBufferedLines();
      if (!buffered.empty()) {
        AddBuffered(buffered);
        if (HandWhenFull()) return false;
        continue;
      }
      std::string_view line;  // in the reader's buffer, valid until the next ReadLine
      if (!file_.input_->ReadLine(line)) break;
      if (line.size() <= BlockWorkers::kBlockLines) {
        workers_.Current().AddLine(line, line.size() + 1);
        if (HandWhenFull()) return false;
        continue;
      }
      if (!RewriteLongLine(line)) return false;
    }
    return !PassOnAll();
  }

 private:
  // The reader's whole lines to the block being filled: to an empty one its buffer as it
  // is, the block's own taking its place.
  void AddBuffered(std::string_view buffered) {
    LineBlock& block = workers_.Current();
    platform::InputFile& input = *file_.input_;
    if (block.Empty()) {
      block.AdoptLines(platform::kIoBufferSize, [&](platform::IoBuffer& buffer) noexcept {
        const std::size_t begin = input.HandOverBufferedLines(buffer);
        return std::pair{begin, buffered.size()};
      });
    } else {
      block.AddLines(buffered);
      input.SkipLines(buffered.size());
    }
  }
  // A long line is not copied: the blocks before it are passed on, and it goes through
  // the rules here. False when a stop was requested.
  bool RewriteLongLine(std::string_view line) {
    if (PassOnAll()) return false;
    file_.rewriter_.SetTagIndent(workers_.TagIndent());
    file_.RewriteOne(line);
    workers_.GoOnFrom(file_.rewriter_.TagIndent(), file_.Position() + line.size() + 1);
    return !file_.StopAfter(line.size() + 1);
  }
  // Hands the block being filled to the workers once it is big enough; true when a stop
  // was requested.
  bool HandWhenFull() {
    if (!workers_.Full()) return false;
    LineBlock* done = workers_.Hand();
    return done != nullptr && PassOn(*done);
  }
  // Passes on every block still with the workers; true when a stop was requested.
  bool PassOnAll() {
    for (;;) {
      LineBlock* done = workers_.Next();
      if (done == nullptr) return false;
      if (PassOn(*done)) return true;
    }
  }
  // Passes on a block the workers gave back: its new bytes to the temporary file, its
  // changed lines to the observer, with the progress as the lines were taken (the changed
  // lines together, as many as come before the next progress event), then rewrites here
  // what the worker left of it; true when a stop was requested.
  bool PassOn(LineBlock& block) {
    // Written at once: what is written before a stop or a failure is thrown away.
    if (file_.temp_) file_.temp_->WriteLines(block.Out());
    ChangeTeller teller(file_.observer_, file_.column_, *file_.encoding_, block, file_.lines_);
    for (const LineBlock::Piece& piece : block.Pieces()) {
      file_.lines_ += piece.lines;
      if (file_.ProgressDue(piece.countedAs)) {
        teller.TellUpTo(piece.chunk, piece.chunkEnd, piece.changesEnd);
      }
      if (file_.StopAfter(piece.countedAs)) return true;
    }
    teller.TellRest();
    return RewriteRest(block);
  }
  // Rewrites here the lines the worker left of `block`; true when a stop was requested.
  bool RewriteRest(const LineBlock& block) {
    const std::vector<LineBlock::Rest> rest = block.RestParts();
    if (!rest.empty()) file_.rewriter_.SetTagIndent(block.RestIndent());
    for (const LineBlock::Rest& part : rest) {
      file_.sink_.countAs = part.countedAs;
      const bool went =
          RewriteLines(part.lines, rules_, file_.rewriter_, file_.rewritten_, file_.sink_);
      file_.sink_.countAs = 0;
      if (!went) return true;
    }
    return false;
  }

  FileRewrite& file_;
  BlockWorkers& workers_;
  const BlockRules& rules_;
};

void FileRewrite::FileSink::Unchanged(std::string_view line) {
  Check(line);
  if (file_.temp_) file_.temp_->WriteLine(line);
}

void FileRewrite::FileSink::UnchangedLines(std::string_view bytes) {
  if (file_.temp_) file_.temp_->WriteLines(bytes);
}

void FileRewrite::FileSink::Rewritten(std::string_view line, std::string_view out,
                                      std::uint64_t sinceTaken) {
  Check(line);
  if (file_.temp_) file_.temp_->WriteLine(out);
  if (out != line) {
    file_.observer_.OnChange(
        ChangeRecord{file_.column_, line, out, file_.encoding_, file_.lines_ + sinceTaken + 1});
  }
}

bool FileRewrite::FileSink::Taken(std::size_t bytes, std::uint64_t count) {
  file_.lines_ += count;
  return !unwritten && !file_.StopAfter(countAs != 0 ? countAs : bytes);
}

void FileRewrite::FileSink::Check(std::string_view line) {
  const UnwritableTexts& unwritable = file_.encoded_->unwritable;
  if (unwritable.Any() && !unwritten) unwritten = unwritable.Needed(line);
}

FileRewrite::FileRewrite(const std::string& name, OpenedFile opened, RunShared& shared,
                         const RunOptions& options, BatchObserver& observer, FileGroup* group,
                         FileStep& step)
    : name_(name),
      column_(FitNameToWidth(name, kFileColumnWidth)),
      file_(opened.file),
      location_(std::move(opened.location)),
      input_(std::move(opened.input)),
      shared_(shared),
      options_(options),
      observer_(observer),
      group_(group),
      step_(step) {}

FileRewrite::~FileRewrite() = default;

FileOutcome FileRewrite::Run() {
  // A file this runner may not replace (read-only, not to be written by the runner, an
  // owner or group not to be kept) is known before it is read, so that it gives no rows
  // and its leftover temporary file is not touched; the commit checks again.
  step_ = FileStep::kCheckAccess;
  if (const auto refusal = platform::CheckReplaceable(*input_)) {
    return {FileOutcome::Kind::kNotReplaced, RefusalMessage(name_, *refusal)};
  }
  step_ = FileStep::kRead;
  progress_.fileSize = input_->SizeAtOpen();
  // A forced code page needs only the file's first bytes looked at, no pass of its own.
  progress_.scanPass = shared_.forced == nullptr || shared_.forced->IsUtf8();
  if (std::optional<FileOutcome> refused = DecideEncoding()) return std::move(*refused);
  OpenTemp();
  rewriter_ = LineRewriter(encoded_->casing);
  const bool whole = RewriteAll();
  scanBuffer_.reset();
  if (!whole) return EndedEarly();
  return Finish();
}

bool FileRewrite::StopAfter(std::size_t taken, bool scanning) {
  const bool due = ProgressDue(taken);
  (scanning ? progress_.bytesScanned : progress_.bytesRead) += taken;
  if (!due) return false;
  progress_.linesRead = lines_;
  observer_.OnProgress(progress_);
  return observer_.StopRequested();
}

std::optional<FileOutcome> FileRewrite::DecideEncoding() {
  // A small file's bytes fit a buffer of their own size, with a byte to spare so that
  // the read that takes them all is short.
  const std::size_t scanSize =
      progress_.fileSize < platform::kIoBufferSize
          ? (progress_.fileSize / platform::kIoBufferAlignment + 1) * platform::kIoBufferAlignment
          : platform::kIoBufferSize;
  scanBuffer_ = platform::MakeIoBuffer(scanSize);
  EncodingSniffer sniffer(shared_.forced);
  bool stopped = false;
  input_->ScanFromStart(std::span<char>(scanBuffer_.get(), scanSize), [&](std::string_view block) {
    if (StopAfter(block.size(), true)) {
      stopped = true;
      return false;
    }
    return sniffer.Add(block);
  });
  if (stopped) return FileOutcome{FileOutcome::Kind::kStopped, {}};
  found_ = sniffer.Decide();
  if (found_.unreadable) {
    return FileOutcome{FileOutcome::Kind::kNotReplaced,
                       UnreadableInEncodingMessage(name_, DisplayName(*shared_.forced))};
  }
  if (found_.encoding == nullptr) {
    return FileOutcome{FileOutcome::Kind::kNotReplaced,
                       UnsupportedEncodingMessage(name_, found_.refusedName)};
  }
  encoding_ = found_.encoding;
  encoded_ = &shared_.settingsByEncoding.For(*encoding_);
  return std::nullopt;
}

void FileRewrite::OpenTemp() {
  if (options_.dryRun) return;
  if (group_ != nullptr && group_->HoldsName(*location_)) group_->Commit();
  step_ = FileStep::kCreateTemp;
  temp_ = std::make_unique<platform::TempFile>(*location_, &shared_.threads);
  temp_->KeepBackupAs(options_.backupSuffix);
  step_ = FileStep::kWriteTemp;
}

bool FileRewrite::RewriteAll() {
  if (found_.utf8Mark && !RewriteMarkedFirstLine()) return false;
  const BlockRules rules(encoded_->settings, encoded_->casing);
  // A large file's lines are rewritten in blocks on the run's threads; where the run has
  // none, here. A file that may need an unwritable text is rewritten here, where each
  // line is checked. Made after everything its pieces read.
  std::optional<BlockWorkers> workers;
  const BlockTuning& tuning = options_.blocks;
  if (tuning.workers > 0 && shared_.threads.Count() > 0 &&
      progress_.fileSize >= tuning.minFileSize && !encoded_->unwritable.Any()) {
    workers.emplace(shared_.threads, tuning.workers, rules, temp_ != nullptr, tuning.maxBlockOut,
                    rewriter_.TagIndent(), Position());
  }
  if (!workers) return RewriteSerially(rules);
  return Blocks(*this, *workers, rules).Run();
}

bool FileRewrite::RewriteMarkedFirstLine() {
  std::string_view first;
  if (!input_->ReadLine(first)) return true;
  if (!first.starts_with(kUtf8Mark)) return RewriteOne(first) && !StopAfter(first.size() + 1);
  const std::string_view line = first.substr(kUtf8Mark.size());
  sink_.Check(line);
  if (sink_.unwritten) return false;
  const bool changed = rewriter_.RewriteInto(line, encoded_->settings, rewritten_);
  const std::string_view out = changed ? std::string_view(rewritten_) : line;
  if (temp_) temp_->WriteLine(std::string(kUtf8Mark) + std::string(out));
  if (out != line) observer_.OnChange(ChangeRecord{column_, line, out, encoding_, lines_ + 1});
  ++lines_;
  return !StopAfter(first.size() + 1);
}

bool FileRewrite::RewriteSerially(const BlockRules& rules) {
  for (;;) {
    const std::string_view buffered = input_->MoreBufferedLines();
    if (!buffered.empty()) {
      if (!RewriteLines(buffered, rules, rewriter_, rewritten_, sink_)) return false;
      input_->SkipLines(buffered.size());
      continue;
    }
    std::string_view line;  // in the reader's buffer, valid until the next ReadLine
    if (!input_->ReadLine(line)) return true;
    if (!RewriteOne(line) || StopAfter(line.size() + 1)) return false;
  }
}

bool FileRewrite::RewriteOne(std::string_view line) {
  if (rewriter_.RewriteInto(line, encoded_->settings, rewritten_)) {
    sink_.Rewritten(line, rewritten_, 0);
  } else {
    sink_.Unchanged(line);
  }
  ++lines_;
  return !sink_.unwritten;
}

FileOutcome FileRewrite::EndedEarly() const {
  if (!sink_.unwritten) return {FileOutcome::Kind::kStopped, {}};
  return {FileOutcome::Kind::kNotReplaced,
          UnencodableTextMessage(name_, DisplayName(*encoding_), *sink_.unwritten)};
}

FileOutcome FileRewrite::Finish() {
  if (observer_.StopRequested()) return {FileOutcome::Kind::kStopped, {}};
  if (!temp_) {
    input_->Close();
    return {FileOutcome::Kind::kReplaced, {}};
  }
  input_->EndReading();
  if (const auto refusal = temp_->Prepare(*input_)) {
    input_->Close();
    return {FileOutcome::Kind::kNotReplaced, RefusalMessage(name_, *refusal)};
  }
  return {FileOutcome::Kind::kWritten,
          {},
          std::make_unique<PendingFile>(PendingFile{name_, file_, std::move(location_),
                                                    std::move(input_), std::move(temp_)})};
}

}  // namespace ossel
