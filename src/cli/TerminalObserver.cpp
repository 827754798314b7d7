/*
 * Turns the callbacks of a batch run into output through rows_ and messages through Say.
 * OnFileBegin adds one entry each to files_, names_ and rowCounts_, so one index fits all three.
 * Changes go to the newest entry, while an outcome settles the entry at resolved_ and moves that
 * index on. OnRunEnd settles as dropped whatever still has no outcome.
 */
#include "cli/TerminalObserver.h"

#include <unistd.h>

#include "batch/LineRewriter.h"
#include "batch/PackedChanges.h"
#include "platform/Process.h"

namespace ossel::cli {

// rowsRead_ covers only Show::kRows; counts and diffs reach rows_ as ready text instead.
TerminalObserver::TerminalObserver(int output, std::size_t nameCount, bool nullRows, bool holdBack,
                                   Show show, bool color, std::size_t rowThreads)
    : output_(output),
      nameCount_(nameCount),
      nullRows_(nullRows),
      show_(show),
      rowsRead_(show == Show::kRows && !ossel::platform::IsNullDevice(output)),
      progress_(ossel::platform::IsTerminal(STDERR_FILENO)),
      outputCanGo_(show != Show::kNothing && ossel::platform::IsPipeOrSocket(output)),
      start_(std::chrono::steady_clock::now()),
      diff_(color),
      rows_(output, nullRows, holdBack, rowThreads) {}

void TerminalObserver::WriteTotal() {
  if (show_ != Show::kCount) return;
  rows_.Text(std::string(nullRows_ ? "spolu\0" : "spolu\t") + std::to_string(keptRows_) +
             (nullRows_ ? '\0' : '\n'));
}

// A missing name moves index_ but gets no entry in files_, so resolved_ still points at the right
// file.
void TerminalObserver::OnMissingFile(std::string_view name, std::string_view message) {
  ++index_;
  incomplete_ = true;
  FileMessage(name, message);
}

void TerminalObserver::OnFileBegin(std::string_view name) {
  ++index_;
  // A deque leaves its elements in place on push_back, so references that rows hold to a RowFile,
  // and unfinished_ into names_, stay valid as files are added.
  files_.push_back({files_.size(), RowPrefix(name)});
  names_.emplace_back(name);
  rowCounts_.push_back(0);
  if (show_ == Show::kDiff) diff_.Begin(name);
  ShowProgress(0, true);
}

void TerminalObserver::OnChange(const ossel::ChangeRecord& record) {
  ++rowCounts_.back();
  if (rowsRead_) {
    rows_.Add(files_.back(), record.lineBefore, record.lineAfter, record.encoding);
  } else if (show_ == Show::kDiff) {
    DiffChange(record.lineNumber, record.lineBefore, record.lineAfter, *record.encoding);
  }
}

void TerminalObserver::OnChanges(const ossel::PackedChangeRecords& records) {
  rowCounts_.back() += records.count;
  if (rowsRead_) {
    if (records.chunk != nullptr) {
      rows_.AddChunk(files_.back(), *records.chunk, records.encoding);
    } else {
      rows_.AddPacked(files_.back(), records.packed, records.encoding);
    }
  } else if (show_ == Show::kDiff) {
    ossel::ForEachPackedChange(
        records.packed, [&](std::uint64_t line, std::string_view before, std::string_view after) {
          DiffChange(records.lineBase + line, before, after, *records.encoding);
        });
  }
}

void TerminalObserver::OnFileReplaced() {
  const std::size_t file = resolved_;
  // Only replaced files add to the total: files of 3 and 2 changes replaced and one of 4 refused
  // give 5.
  keptRows_ += rowCounts_[file];
  rows_.Resolve(files_[resolved_++], true);
  if (show_ == Show::kCount) {
    rows_.Text(files_[file].prefix + std::to_string(rowCounts_[file]) + (nullRows_ ? '\0' : '\n'));
  } else if (show_ == Show::kDiff) {
    std::string text;
    diff_.End(text);
    rows_.Text(text);
    DiffProblem(names_[file]);
  }
}

void TerminalObserver::OnFileNotReplaced(std::string_view message) {
  const std::size_t file = resolved_++;
  // The rows are dropped before FileMessage, whose Say flushes the output.
  rows_.Resolve(files_[file], false);
  if (show_ == Show::kDiff) diff_.Drop();
  incomplete_ = true;
  FileMessage(names_[file], message);
}

void TerminalObserver::OnFileStopped() {
  // Needed for a stop inside the last file: with 3 names index_ is already 3, so LeftUndone could
  // not tell from index_ < nameCount_.
  stopped_ = true;
  if (show_ == Show::kDiff) diff_.Drop();
  rows_.Resolve(files_[resolved_++], false);
}

bool TerminalObserver::StopRequested() {
  if (ossel::platform::CaughtStopSignal() != 0 || rows_.Gone() ||
      (outputCanGo_ && ossel::platform::OutputGone(output_))) {
    // Once set it stays set, so later calls keep answering true.
    stopAsked_ = true;
  }
  return stopAsked_;
}

void TerminalObserver::OnRunEnd() noexcept {
  // A file without an outcome keeps no rows. The earliest of them is the one an I/O
  // failure stopped the run in: the files before it were announced as their group was
  // committed, the ones after it begun while it waited for that.
  if (resolved_ < files_.size()) unfinished_ = &names_[resolved_];
  // Resolve may throw, and an exception leaving this noexcept method would end the process.
  try {
    while (resolved_ < files_.size()) rows_.Resolve(files_[resolved_++], false);
  } catch (...) {
    // No memory for the marker: its rows stay held and are never written.
  }
  ClearProgress();
}

void TerminalObserver::FileMessage(std::string_view name, std::string_view message) {
  const std::string opening = "Súbor " + std::string(name) + " ";
  // Compared before escaping, as the message holds the raw name: for a.htm, "Súbor a.htm chýba."
  // becomes "a.htm: chýba."
  if (message.starts_with(opening)) message.remove_prefix(opening.size());
  Say(EscapedUtf8(name) + ": " + EscapedUtf8(message));
}

void TerminalObserver::Say(const std::string& utf8) {
  (void)Flush();
  // The progress line has no newline, so the message would otherwise run on from it.
  ClearProgress();
  WriteError(utf8 + '\n');
}

void TerminalObserver::DiffChange(std::uint64_t lineNumber, std::string_view before,
                                  std::string_view after,
                                  const ossel::platform::Encoding& encoding) {
  std::string text;
  diff_.Change(lineNumber, before, after, encoding, text);
  rows_.Text(text);
}

void TerminalObserver::DiffProblem(std::string_view name) {
  const std::string problem = diff_.TakeProblem();
  if (problem.empty()) return;
  // A replaced file with an incomplete diff still turns exit status 0 into 1.
  incomplete_ = true;
  FileMessage(name, problem);
}

// Needs a begun file, since it reads names_.back(). After the first second a new file shows at
// once, other updates at least 200 ms apart: shown at 1.05 s, skipped at 1.15 s, shown at 1.25 s.
// The literal is split after \xBA because the b that follows is a hex digit and would join the
// escape.
void TerminalObserver::ShowProgress(std::uint64_t linesRead, bool newFile) {
  if (!progress_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1)) return;
  if (!newFile && now - lastShown_ < std::chrono::milliseconds(200)) return;
  lastShown_ = now;
  // "Súbor 3/10: 1048576 riadkov  NAME"
  std::string line = "\r\x1B[KS\xC3\xBA"
                     "bor " +
                     std::to_string(index_) + "/" + std::to_string(nameCount_) + ": " +
                     std::to_string(linesRead) + " riadkov  " + EscapedUtf8(names_.back());
  WriteError(line);
  shown_ = true;
}

}  // namespace ossel::cli
