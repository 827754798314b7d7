// The group commit of a run: files written whole take their places in groups.
//
// Each file of the run is read and written one after the other, in list order, into a
// temporary file beside it. The temporary files are made durable in groups (at most 128
// files, 32 MiB): the data of a group's files is flushed to disk together, then each file's
// temporary file takes its place, in list order, then each folder of the group is made
// durable once. A full group is committed on a thread of its own while the run reads and
// writes the next one; the next commit waits for it, so at most two groups' worth of
// temporary files are on disk at any moment, which bounds what a kill or a power cut
// leaves behind. The observer hears of a group's files in list order, on the run's thread,
// once the group has been committed. Every thread of the commit is one of the run's
// (platform::RunThreads): the commit, its fsyncs, the closes of the files read and the
// write-back starts are pieces of ordered pools on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "batch/BatchRun.h"
#include "platform/FileSystem.h"
#include "platform/InputFile.h"
#include "platform/OrderedPool.h"
#include "platform/RunThreads.h"
#include "platform/TempFile.h"

namespace ossel {

// A file written whole whose prepared temporary file waits for the commit of its group;
// the file read stays open, and locked, until its new text has taken its place.
struct PendingFile {
  std::string name;  // as listed
  platform::FileId file;
  std::unique_ptr<platform::FileLocation> location;
  std::unique_ptr<platform::InputFile> input;  // after location: they go first
  std::unique_ptr<platform::TempFile> temp;
};

// What became of one file of the list.
struct FileOutcome {
  enum class Kind { kReplaced, kNotReplaced, kStopped, kWritten };
  Kind kind = Kind::kReplaced;
  std::string message;  // why not, when not replaced; a note, when replaced
  std::unique_ptr<PendingFile> pending = nullptr;  // kWritten: the file, for its group
};

// The message of a file that a rename or CheckReplaceable left as it was.
[[nodiscard]] std::string RefusalMessage(const std::string& name,
                                         const platform::ReplaceOutcome& outcome);

// What the commit of one group of files gave: the outcome of each file put in place (or
// refused at its rename), in list order, and the failure that stopped it, if any. A file
// whose folder could not be made durable is not replaced as far as anyone is told: its
// outcome says its new text is unconfirmed.
struct GroupResult {
  std::vector<FileOutcome> outcomes;
  std::exception_ptr failure;  // a file's data not durable, or its close failed
  // A failed fsync of a folder that stops the run (a failure of the device), its detail
  // naming the folder; thrown once the outcomes have been told.
  std::exception_ptr folderFailure;
  // The files read of the outcomes, still open and locked, to be released (InputReleaser).
  std::vector<std::unique_ptr<platform::InputFile>> toRelease;
};

// The fsyncs of a group's files and folders, side by side on the run's threads; the one
// thread that commits a group submits and takes them.
using SyncPool = platform::OrderedPool<int>;

// Makes the temporary files of `files` durable together (fsyncs on `syncs`), renames them
// over their files in list order, then makes each folder of the group durable once, all
// folders together. The files read of the outcomes are left open
// and locked, in toRelease. When a file's data cannot be made durable, or its temporary
// file cannot be closed, the files before it are put in place, that file and the ones
// after it stay as they were (their temporary files deleted), and the failure is kept.
// Never throws.
[[nodiscard]] GroupResult CommitFiles(std::vector<std::unique_ptr<PendingFile>>& files,
                                      SyncPool& syncs) noexcept;

// Closes the files read of committed groups, their read locks let go, as pieces on the
// run's threads, so that the files' outcomes can be announced and their rows written
// meanwhile: closing a file replaced frees its old text, which costs the file system more
// than its rename did, so a group's files are closed side by side. The files handed over
// and not yet closed are its pool's; the run's thread alone calls it.
class InputReleaser {
 public:
  using Files = std::vector<std::unique_ptr<platform::InputFile>>;

  explicit InputReleaser(platform::RunThreads& threads);
  InputReleaser(const InputReleaser&) = delete;
  InputReleaser& operator=(const InputReleaser&) = delete;
  // WaitIdle. Never throws.
  ~InputReleaser();

  // Closes `files`, now or soon; `files` is left empty. Waits while the files of two
  // groups are still being closed, which bounds the descriptors held. Never throws.
  void Release(Files& files) noexcept;
  // Returns once every file handed over has been closed. Never throws.
  void WaitIdle() noexcept;

 private:
  // The files being closed at most: two groups'.
  static constexpr std::size_t kClosing = 256;
  // Takes the closes that are done, and the oldest ones while `room` more would not fit.
  void TakeClosed(std::size_t room) noexcept;

  platform::OrderedPool<bool> closes_;
};

// Starts the write-back of prepared temporary files (TempFile::StartWriteBack) one after
// the other, in the order they come, as pieces on the run's threads, so that the run's
// thread does not wait for the disk to take the requests. The files queued are its pool's;
// a file handed to it must stay until WaitIdle has returned; the run's thread alone calls
// it.
class WriteBackStarter {
 public:
  // The files queued at most before Start waits: a group's worth, since the group waits
  // for them before its commit.
  static constexpr std::size_t kQueued = 128;

  explicit WriteBackStarter(platform::RunThreads& threads);
  // Queues the write-back of `file`. Throws std::bad_alloc.
  void Start(platform::TempFile& file);
  // Returns once every file queued has had its write-back started. Never throws.
  void WaitIdle() noexcept;

 private:
  // Files queued not yet started are passed over when it goes.
  platform::OrderedPool<bool> starts_;
};

// Files written whole whose new texts have not yet taken their places, in list order,
// committed (CommitFiles) in groups of at most kGroupFiles files (fewer where the
// descriptor limit is low: each holds its folder, the file read and its temporary file
// open, and the file read stays open a while after its commit) and kGroupBytes bytes. The
// observer hears of a group's files once the group has been committed: when the next file
// is added after the commit has ended, or when the run waits for it; the files read of a
// group are closed meanwhile (InputReleaser), and all of them before the group goes. The
// class owns the commit's pool (an ordered pool of width one on the run's threads) and
// everything its piece touches: the files handed to it (inFlight_), which the run's side
// touches again only once it has taken the commit's result, and the pool of its fsyncs.
class FileGroup {
 public:
  // `threads` must outlive the object.
  FileGroup(platform::RunThreads& threads, BatchObserver& observer);
  FileGroup(const FileGroup&) = delete;
  FileGroup& operator=(const FileGroup&) = delete;
  // Lets a commit under way end; the files not committed are discarded, the files read
  // closed. Never throws.
  ~FileGroup();

  // Whether `id` is a file held here or one of their temporary files.
  [[nodiscard]] bool Holds(platform::FileId id) const noexcept;
  // Whether the temporary name of `location` is the name of a file held here.
  [[nodiscard]] bool HoldsName(const platform::FileLocation& location) const;

  // Adds a file written whole and prepared. A full group goes to be committed, once the
  // one before it has been (and announced). Throws what that one failed with (IoFailure);
  // the files after the failure, this one included, are discarded then.
  void Add(std::unique_ptr<PendingFile> file);

  // Puts every file held in its place and tells the observer, in list order. Throws the
  // failure that stopped a commit (IoFailure), after the files before it were announced;
  // the files from the failing one on stay as they were and are not announced. The files
  // of a folder whose fsync failed are announced as not replaced (their new texts are in
  // place, but their folder entries may not have reached the disk); when that failure is
  // one of the device, it is thrown then, its detail naming the folder.
  void Commit();

  // Returns once the files read of every group announced have been closed. Never throws.
  void WaitReleased() noexcept { release_.WaitIdle(); }

  // The files a group holds at most.
  [[nodiscard]] std::size_t MaxFiles() const noexcept { return maxFiles_; }
  // The files added and not yet handed over for their commit.
  [[nodiscard]] std::size_t Waiting() const noexcept { return files_.size(); }

  // Whether a commit has thrown a failure that stops the run.
  [[nodiscard]] bool Stopped() const noexcept { return stopped_; }

 private:
  static constexpr std::size_t kGroupFiles = 128;
  static_assert(kGroupFiles <= WriteBackStarter::kQueued, "Start never waits within a group");
  static constexpr std::uint64_t kGroupBytes = 32 << 20;

  // What the run's side knows of each file held, in list order: the in-flight ones first.
  struct Held {
    platform::FileId file, temp, folder;
    std::string leaf;
  };

  // Hands the files not yet handed over to inFlight_, for their commit.
  void TakeForCommit();
  // Waits for the commit under way, if any, and announces it.
  void Wait();
  // Tells the observer what the commit of inFlight_ gave; throws its failure, and then
  // discards the files not yet handed over too: they come after it.
  void Announce();

  BatchObserver& observer_;
  const std::size_t maxFiles_;
  std::vector<std::unique_ptr<PendingFile>> files_;  // not yet handed over
  std::uint64_t bytes_ = 0;
  std::deque<Held> held_;
  std::vector<std::unique_ptr<PendingFile>> inFlight_;  // the commit's, until taken
  // The commits' fsyncs; the commit's until taken.
  SyncPool syncs_;
  GroupResult result_;  // of the commit just taken or made here
  // The commit, and whether a commit handed to it is not yet taken. After what its piece
  // touches: it ends before they go.
  platform::OrderedPool<GroupResult> committer_;
  bool committing_ = false;
  bool stopped_ = false;
  // After files_: it ends before they go.
  WriteBackStarter writeBack_;
  InputReleaser release_;
};

}  // namespace ossel
