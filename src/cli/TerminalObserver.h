// The observer of ossel-batch's run: what the terminal (or a script) gets of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "batch/BatchRun.h"
#include "cli/BatchCommandLine.h"
#include "cli/DiffPrinter.h"
#include "cli/HeldOutput.h"
#include "cli/RowWriter.h"
#include "cli/StandardError.h"
#include "cli/TerminalEscape.h"
#include "platform/CodePage.h"

namespace ossel::cli {

// The observer of the terminal: rows (or a count per file, or a diff, or nothing) on
// standard output, messages on standard error, and a progress line when standard error is
// a terminal and the run takes over a second.
//
// Files are numbered as they begin, and their outcomes (replaced, not replaced, stopped)
// resolve the oldest file not yet resolved: the outcomes come in the order of the files,
// so this holds also when an outcome comes after later files have begun.
class TerminalObserver final : public ossel::BatchObserver {
 public:
  using Show = BatchCommand::Show;

  // output: the descriptor of the rows (standard output); show: what it gets; color: the
  // diff's colours; rowThreads: the threads that escape the rows (RowWriter). Throws
  // std::bad_alloc.
  TerminalObserver(int output, std::size_t nameCount, bool nullRows, bool holdBack, Show show,
                   bool color, std::size_t rowThreads = RowWriter::DefaultThreads());

  // The number of names in the list, for the progress line.
  void SetNameCount(std::size_t count) noexcept { nameCount_ = count; }
  [[nodiscard]] bool Incomplete() const noexcept { return incomplete_; }
  void MarkIncomplete() noexcept { incomplete_ = true; }
  // Standard output was closed when the program started: its rows are not even formatted.
  void MarkOutputFailed() {
    rowsRead_ = false;
    if (show_ != Show::kNothing) rows_.MarkFailed();
  }
  // Whether the rows are formatted and written: only when they are shown and standard
  // output keeps them (not the null device, not closed at the start). Either way each
  // file's changed lines are counted, so HasChanges and the exit status stay as they are.
  [[nodiscard]] bool RowsRead() const noexcept { return rowsRead_; }
  // With --count: the total of the changed lines of the files replaced, the last line.
  void WriteTotal();
  // Writes out the rows resolved so far; false once standard output failed or went.
  // Escapes and writes the rows on `set` (the run's threads), which must outlive the
  // observer; before the first row.
  void ShareThreads(ossel::platform::RunThreads* set) noexcept { rows_.ShareThreads(set); }
  [[nodiscard]] bool Flush() { return rows_.Flush(); }
  [[nodiscard]] bool OutputFailed() const noexcept { return rows_.Failed(); }
  [[nodiscard]] const HeldOutput::Loss& WhatFailed() const noexcept { return rows_.WhatFailed(); }
  // Whether a write found the reader of standard output gone.
  [[nodiscard]] bool ReaderGone() const noexcept { return rows_.Gone(); }
  // Whether the run stopped (a stop signal, or the reader gone) before it was done with
  // every name: inside a file, or before the next name.
  [[nodiscard]] bool LeftUndone() const noexcept {
    return stopped_ || (stopAsked_ && index_ < nameCount_);
  }
  // After a run an I/O failure stopped: the name of the file it concerns, if any. That is
  // the earliest file that had begun and had no outcome (the one the run stopped in); when
  // every file begun had its outcome, the failure concerns none of them (a folder's fsync,
  // whose message names the folder).
  [[nodiscard]] const std::string* FailureName() const noexcept { return unfinished_; }

  void OnEmptyField(std::string_view message) override { Message(message); }
  void OnRunBegin() override {}
  void OnMissingFile(std::string_view name, std::string_view message) override;
  void OnFileBegin(std::string_view name) override;
  void OnChange(const ossel::ChangeRecord& record) override;
  void OnChanges(const ossel::PackedChangeRecords& records) override;
  void OnProgress(const ossel::FileProgress& progress) override {
    ShowProgress(progress.linesRead, false);
  }
  // A note on the file whose outcome comes next.
  void OnFileNote(std::string_view message) override { FileMessage(names_[resolved_], message); }
  void OnFileReplaced() override;
  void OnFileNotReplaced(std::string_view message) override;
  void OnFileStopped() override;
  bool StopRequested() override;
  void OnRunEnd() noexcept override;
  [[nodiscard]] bool HasChanges() const override { return keptRows_ != 0; }
  void OnNoChanges(std::string_view message) override {
    // A run stopped by a signal or a closed output says only that.
    if (!StopRequested()) Message(message);
  }
  void OnReport() override {}

  // A message of the run (UTF-8, perhaps holding a name's bytes), escaped, on standard
  // error, one a line; the rows resolved before it are written first.
  void Message(std::string_view message) { Say(EscapedUtf8(message)); }
  // A message about the file `name`: "NAME: MESSAGE", where a message that opens by naming
  // the file ("Súbor NAME ...") names it only once.
  void FileMessage(std::string_view name, std::string_view message);
  // A message already in UTF-8, with nothing in it to escape.
  void Say(const std::string& utf8);

 private:
  // Changed line `lineNumber` into the diff, and what is ready of the diff into the
  // output. A dry run knows whether a file is replaced before its first change, so nothing
  // goes out of a file that is not.
  void DiffChange(std::uint64_t lineNumber, std::string_view before, std::string_view after,
                  const ossel::platform::Encoding& encoding);
  // Tells what kept the diff of file `name` from being whole.
  void DiffProblem(std::string_view name);

  std::string RowPrefix(std::string_view name) const {
    if (!nullRows_) return EscapedUtf8(name) + '\t';
    return std::string(name) + '\0';
  }

  void ShowProgress(std::uint64_t linesRead, bool newFile);
  void ClearProgress() noexcept {
    if (shown_) WriteError("\r\x1B[K");
    shown_ = false;
  }

  int output_;
  std::size_t nameCount_;
  bool nullRows_;
  Show show_;
  bool rowsRead_;
  std::size_t index_ = 0;      // names of the list looked at so far
  std::deque<RowFile> files_;  // every file begun, in order (their rows point to them)
  std::deque<std::string> names_;
  std::deque<std::uint64_t> rowCounts_;
  std::size_t resolved_ = 0;    // files whose outcome came
  std::uint64_t keptRows_ = 0;  // rows of the files replaced
  const std::string* unfinished_ = nullptr;
  bool incomplete_ = false;
  bool stopped_ = false;    // a file was stopped inside
  bool stopAsked_ = false;  // StopRequested said so
  bool progress_;
  const bool outputCanGo_;  // the output is a pipe or socket, whose reader can go
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastShown_{};
  DiffPrinter diff_;
  RowWriter rows_;
};

}  // namespace ossel::cli
