// The rewrite of one file of a run, in its steps: what keeps the runner from replacing it,
// the file's encoding (from all of its bytes, before anything is written), its temporary
// file, the lines through the rules (on the run's thread, or a large file's in blocks on
// a few threads: LineBlocks.h), and the new text prepared for the commit of its group
// (GroupCommit.h).
//
// Both ways of rewriting hand each line to a line sink of the same shape (RewriteLines in
// LineBlocks.h): here the file's sink, which writes it to the temporary file and tells the
// observer of each changed line at once; in a block, the block's sink, which keeps them
// for the run's thread to pass on in file order. The observer is called on the run's
// thread only, with the progress and the stop questions as the lines are taken.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "batch/BatchRun.h"
#include "batch/EncodedSettings.h"
#include "batch/FileEncoding.h"
#include "batch/FileObstacle.h"
#include "batch/GroupCommit.h"
#include "batch/LineBlocks.h"
#include "batch/LineRewriter.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/InputFile.h"
#include "platform/IoBuffer.h"
#include "platform/TempFile.h"

namespace ossel {

// What the files of one run share; files rewritten on several threads at once may share it.
struct RunShared {
  // `settings` and `runThreads` must outlive this.
  RunShared(const RewriteSettings& settings, platform::RunThreads& runThreads)
      : settingsByEncoding(settings), threads(runThreads) {}
  SettingsByEncoding settingsByEncoding;
  platform::RunThreads& threads;               // the run's worker threads
  const platform::Encoding* forced = nullptr;  // the encoding of every file, or null
};

// A file of the list opened for its rewrite: which file it is, its location, and the file
// read, held open, and its read lock with it, until the new text has taken its place.
struct OpenedFile {
  platform::FileId file;
  std::unique_ptr<platform::FileLocation> location;
  std::unique_ptr<platform::InputFile> input;
};

// Rewrites one existing file of the list through its temporary file and prepares that for
// the commit of its group (kWritten); in a dry run, only reads it. With a group, a file
// whose temporary name is the name of a file not yet committed has those committed first;
// without one (a file rewritten ahead of its turn, on another thread than the run's), the
// caller has made sure that no such file is held. Everything given must outlive the
// object; `step` says, when Run throws, the step it came from.
class FileRewrite {
 public:
  FileRewrite(const std::string& name, OpenedFile opened, RunShared& shared,
              const RunOptions& options, BatchObserver& observer, FileGroup* group, FileStep& step);
  FileRewrite(const FileRewrite&) = delete;
  FileRewrite& operator=(const FileRewrite&) = delete;
  ~FileRewrite();

  // What became of the file; once. Throws IoFailure and std::bad_alloc; the temporary
  // file is removed then, as it is for an outcome other than kWritten.
  [[nodiscard]] FileOutcome Run();

 private:
  class Blocks;

  // Takes each line the rules give (RewriteLines' sink): writes it to the temporary file
  // (none in a dry run), tells the observer of each changed line and counts the lines
  // taken. A line that would take a text the encoding cannot hold ends the rewrite (as a
  // stop does) with `unwritten` set; the unchanged runs of lines (UnchangedLines) hold
  // neither the search text nor a tag the rule takes.
  class FileSink {
   public:
    explicit FileSink(FileRewrite& file) noexcept : file_(file) {}
    void Unchanged(std::string_view line);
    void UnchangedLines(std::string_view bytes);
    void Rewritten(std::string_view line, std::string_view out, std::uint64_t sinceTaken);
    [[nodiscard]] bool Taken(std::size_t bytes, std::uint64_t count);
    // Sets `unwritten` when `line` needs a text the encoding cannot hold.
    void Check(std::string_view line);

    std::optional<SettingsText> unwritten;
    std::size_t countAs = 0;  // a line read across a buffer's end, copied with CR LF

   private:
    FileRewrite& file_;
  };

  // The file's encoding and its settings, from all of its bytes; the outcome when the
  // file is not to be rewritten (a stop, an encoding the program cannot edit).
  [[nodiscard]] std::optional<FileOutcome> DecideEncoding();
  // Makes the temporary file, but in a dry run.
  void OpenTemp();
  // Every line through the rules; false when the rewrite ended early (a stop, or a line
  // that needs an unwritable text).
  [[nodiscard]] bool RewriteAll();
  // The first line of a file with a UTF-8 mark, the mark no part of it for the rules and
  // written back as it was; false as RewriteAll.
  [[nodiscard]] bool RewriteMarkedFirstLine();
  // The lines from here on, on this thread; false as RewriteAll.
  [[nodiscard]] bool RewriteSerially(const BlockRules& rules);
  // One line through the rules; `line` must stay valid until it returns. False when it
  // needs an unwritable text.
  bool RewriteOne(std::string_view line);
  // Why the rewrite ended early: a stop, or a line that needs an unwritable text.
  [[nodiscard]] FileOutcome EndedEarly() const;
  // The new text prepared for its commit, or the outcome of a dry run or a refusal.
  [[nodiscard]] FileOutcome Finish();

  // The bytes taken so far, by the scan and the rewrite.
  [[nodiscard]] std::uint64_t Position() const noexcept {
    return progress_.bytesScanned + progress_.bytesRead;
  }
  // Whether taking `taken` more bytes makes StopAfter tell the progress.
  [[nodiscard]] bool ProgressDue(std::size_t taken) const noexcept {
    return ReachesProgressStep(Position(), taken);
  }
  // Counts `taken` bytes more as scanned or read; each time the bytes taken reach another
  // multiple of a read buffer's size, tells the progress and returns whether a stop was
  // requested.
  [[nodiscard]] bool StopAfter(std::size_t taken, bool scanning = false);

  const std::string& name_;
  const std::string column_;  // the name fitted to the report's column
  const platform::FileId file_;
  std::unique_ptr<platform::FileLocation> location_;
  std::unique_ptr<platform::InputFile> input_;  // after location_: it goes first
  RunShared& shared_;
  const RunOptions& options_;
  BatchObserver& observer_;
  FileGroup* const group_;
  FileStep& step_;

  FileProgress progress_;
  std::uint64_t lines_ = 0;  // lines rewritten so far
  // The scan's buffer: a file it held whole has its lines read from it, so it stays until
  // the last line has been read.
  platform::IoBuffer scanBuffer_;
  FileEncoding found_;
  const platform::Encoding* encoding_ = nullptr;
  const EncodedSettings* encoded_ = nullptr;
  std::unique_ptr<platform::TempFile> temp_;
  LineRewriter rewriter_;
  std::string rewritten_;
  FileSink sink_{*this};
};

}  // namespace ossel
