// Files of the list rewritten ahead of their turn, several at once, on worker threads.
//
// The run's thread looks at each name of the list in turn (LookAtName) and hands a file it
// found, when nothing before it can change what it is, to the workers; they open it, and
// when it is small, check it, decide its encoding and rewrite it into its own temporary
// file, prepared for its group's commit, as the run's thread would (FileRewrite). A worker
// never calls the run's observer: the file's rows, its progress and the run's questions
// whether to stop are recorded (RecordedEvents), and the run's thread, when it takes the
// file back in list order, tells them to the observer as they came, asks the questions
// there, and only then settles the file. A file larger than the limit comes back opened
// but not read, to be rewritten on the run's thread.
//
// Threads and state. FilesAhead owns an ordered pool on the run's worker threads and the
// files handed to it: a FileAhead is its piece's from Submit until Take returns it (the
// piece may run on the run's thread, in Take), but for the identity, kept apart, that the
// run's thread compares later names with (Holds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/BatchRun.h"
#include "batch/FileObstacle.h"
#include "batch/FileRewrite.h"
#include "batch/FolderWalk.h"
#include "batch/GroupCommit.h"
#include "platform/FileSystem.h"
#include "platform/OrderedPool.h"

namespace ossel {

// What the existence test found of a name of the list: what it leads to, looked at in its
// folder (which the run keeps open for the next file in it; for a symbolic link, the
// folder of the file it leads to), or a failure to open that folder for a file that
// exists all the same, or to look at the name.
struct LookedAtName {
  platform::FoundFile found;
  std::unique_ptr<platform::FileLocation> location;
  std::exception_ptr failure;

  [[nodiscard]] bool IsFile() const noexcept {
    return found.leadsTo == platform::NameLeadsTo::kFile || failure;
  }
};

// The existence test of a name of the list, in its folder from `folders`, symbolic links
// followed; a file a walk found in the folder the walk opened, a link at its name not
// followed. A folder that cannot be opened means a missing file unless the name leads to
// one all the same (a folder the runner may search but not read, too many files open):
// then its failure is kept, for the run to stop on, as is a failed look at the name and a
// walked folder that cannot be had again.
[[nodiscard]] LookedAtName LookAtName(const ListedFile& listed, platform::FolderCache& folders);

// The events one file's rewrite gives its observer (its changed lines, its progress and
// the questions whether to stop, each of which it answers no), kept to be told later to
// the run's observer in the same order.
class RecordedEvents final : public BatchObserver {
 public:
  void OnChange(const ChangeRecord& record) override;
  void OnProgress(const FileProgress& progress) override;
  [[nodiscard]] bool StopRequested() override;

  // Tells `observer` the events kept, in order, asking it each question whether to stop;
  // false when it answered yes (the events after that question are not told).
  [[nodiscard]] bool Replay(BatchObserver& observer) const;

  // A file's rewrite gives no other event.
  void OnEmptyField(std::string_view) override {}
  void OnRunBegin() override {}
  void OnMissingFile(std::string_view, std::string_view) override {}
  void OnFileBegin(std::string_view) override {}
  void OnFileReplaced() override {}
  void OnFileNotReplaced(std::string_view) override {}
  void OnRunEnd() noexcept override {}
  [[nodiscard]] bool HasChanges() const override { return !rows_.empty(); }
  void OnNoChanges(std::string_view) override {}
  void OnReport() override {}

 private:
  // A question whether to stop, after the rows in front of rowsEnd, with the progress
  // told just before it, if any.
  struct Question {
    std::size_t rowsEnd = 0;
    std::optional<FileProgress> progress;
  };
  // Tells the rows packed in rows_[from, to).
  void TellRows(BatchObserver& observer, std::size_t from, std::size_t to) const;

  std::string column_;  // the rows' file name
  const platform::Encoding* encoding_ = nullptr;
  std::string rows_;  // packed (PackedChanges.h), their numbers in the file
  std::vector<Question> questions_;
  std::optional<FileProgress> progress_;  // told and not yet followed by a question
};

// A file of the list handed to the workers, and what its worker made of it.
struct FileAhead {
  // `name` must outlive the object; `looked` found a file (kFile, no failure).
  FileAhead(const std::string& name, LookedAtName looked);

  // On a worker: opens the file, and unless it is larger than options.files.maxFileSize,
  // rewrites it. Never throws: a failure is kept, with its step.
  void Rewrite(RunShared& shared, const RunOptions& options) noexcept;

  const std::string& name;
  // Which file it is, for the run's thread to compare.
  const platform::FileId file;

  // The worker's from here on, until taken.
  LookedAtName looked;
  RecordedEvents events;
  FileStep step = FileStep::kOpen;
  std::exception_ptr failure;
  FileOutcome outcome;
  bool large = false;  // opened only, in `opened`
  OpenedFile opened;
};

// The files handed to the workers, in list order. Used by the run's thread alone.
class FilesAhead {
 public:
  // On the run's threads (shared.threads); none ahead where `options.files` asks for
  // none, where fewer than two files could be in flight beside the `groupFiles` files of
  // the group (each holds a few descriptors), or where the run has no worker thread.
  // `shared` and `options` must outlive the object. Throws std::bad_alloc.
  FilesAhead(RunShared& shared, const RunOptions& options, std::size_t groupFiles);
  FilesAhead(const FilesAhead&) = delete;
  FilesAhead& operator=(const FilesAhead&) = delete;
  // Discard(); never throws.
  ~FilesAhead() { Discard(); }

  // Whether files may be handed over.
  [[nodiscard]] bool Enabled() const noexcept { return pool_.has_value(); }
  // Whether a file in flight is `id`.
  [[nodiscard]] bool Holds(platform::FileId id) const;
  [[nodiscard]] bool Empty() const noexcept { return files_.empty(); }
  [[nodiscard]] std::size_t Size() const noexcept { return files_.size(); }
  // Whether a Submit now would have to wait.
  [[nodiscard]] bool Full() const noexcept { return files_.size() >= bound_; }
  // Whether Take would not wait.
  [[nodiscard]] bool OldestDone() const { return !files_.empty() && pool_->OldestDone(); }

  // Hands `file` to the workers; Enabled() and not Full(). Throws std::bad_alloc.
  void Submit(std::unique_ptr<FileAhead> file);
  // The oldest file handed over, once its worker is done with it; not Empty().
  [[nodiscard]] std::unique_ptr<FileAhead> Take();
  // Drops the files in flight (their temporary files removed, their files closed) once
  // the pieces under way are done; nothing more is handed over. Never throws.
  void Discard() noexcept;

 private:
  RunShared& shared_;
  const RunOptions& options_;
  std::size_t bound_ = 0;
  std::deque<std::unique_ptr<FileAhead>> files_;
  // Last: it goes, waiting for its pieces under way, before the files go.
  std::optional<platform::OrderedPool<bool>> pool_;
};

}  // namespace ossel
