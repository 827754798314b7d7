// The replacement of a file of the run: create, write, commit, discard.
//
// A TempFile is the new text of a file of the run, written under its temporary
// name (the name + "$$$") in the file's folder, and then put in the file's
// place by Commit's numbered steps, or deleted by Discard.
//
// The temporary name is never followed as a symbolic link. What lies there is
// taken over only when it is provably a leftover of this runner's own earlier
// run: a regular file of the runner (its owner is the effective user), not
// read-only, with one link, on which nobody else holds a lock (the check takes
// a shared lock on it). It is then removed and a fresh file made in its place,
// so that no descriptor opened on the leftover sees the new text. Anything else
// there (a symbolic link, a folder, a FIFO, another user's file, a file with
// other names, a read-only file) is refused with IoFailure (code 5) and left
// untouched; a leftover someone holds a lock on with code 32. The new file is
// created exclusively (O_EXCL) with mode 0600 and locked (FileSystem.h) until
// it has taken the file's place. A run killed in step 9 of Commit, after the
// exchange of names, leaves the file read under the temporary name: the same
// rules take it over, or refuse it when it is not the runner's own with one
// link (another user's file, a hard-linked file, a symbolic link).
//
// Unless Commit has replaced the file, the temporary file is deleted when the
// object goes (or by Discard), but only while the temporary name still is the
// file this object wrote. The FileLocation must outlive the TempFile. The
// writing itself, with its pieces on the run's threads, is a FileWriter's
// (FileWriter.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileMetadata.h"
#include "platform/FileSystem.h"
#include "platform/FileWriter.h"
#include "platform/InputFile.h"
#include "platform/UniqueFd.h"

namespace ossel::platform {

// Why a file was not put in place; which step failed.
enum class ReplaceStep {
  kNone,      // nothing failed
  kExamine,   // the file could not be examined, or is no longer a regular file
  kReadOnly,  // the file is read-only and is never replaced
  kWritable,  // the runner may not write the file, or cannot keep its owner or group
  kOwner,     // fchown to the file's owner and group
  kMode,      // fchmod to the file's permission bits
  kAccess,    // the file's ACL and extended attributes onto the new file
  kTime,      // setting the file's modification time
  kIdentity,  // the name no longer leads to the file read, or the file changed
  kBackup,    // keeping the old file under its backup name
  kRename,    // renameat of the temporary file over the file
};

// What Commit did.
struct ReplaceOutcome {
  enum class Kind {
    kReplaced,          // the file now has the new content, its mode, owner, ACL, time
    kRefusedReadOnly,   // the file is read-only: left as it was, temporary file deleted
    kNoWriteAccess,     // the runner may not write the file: left as it was
    kOwnerNotKept,      // its owner or group could not be given to the new file
    kAccessNotKept,     // its ACL or extended attributes could not be
    kChangedMeanwhile,  // the file changed, or its name came to lead elsewhere, since read
    kNotReplaced,       // another step failed: the file left as it was, temporary file deleted
  };
  Kind kind = Kind::kReplaced;
  ReplaceStep step = ReplaceStep::kNone;
  int code = 0;  // the original platform's error code of a refusal (5 for kReadOnly)
  // For kReplaced: the file had other names (hard links), which keep the old text.
  bool otherNames = false;

  [[nodiscard]] bool Replaced() const noexcept { return kind == Kind::kReplaced; }
};

// Whether the runner may replace the file read through `input` at all: nullopt when it
// may; otherwise the refusal Commit would give (read-only, no write access, owner or group
// not to be kept), so that a run can know it before it reads the file. Throws IoFailure
// as CheckWritable. The kernel is asked once per file read (InputFile::WritableForRunner).
[[nodiscard]] std::optional<ReplaceOutcome> CheckReplaceable(const InputFile& input);

class TempFile {
 public:
  // Creates (or takes over) the temporary file of `location` and locks it, once the
  // folder has been looked at for what a new file takes from it (NewFilesTakeNothingFrom);
  // its writes and flushes go on `threads` (null: on the caller's thread, every flush
  // left to the fsync), which must outlive it. Throws IoFailure: 5 for the refusals
  // above, 32 when someone else holds a lock on a leftover, others by the errno table
  // (112 for a full disk; a failed look at the folder by its errno).
  explicit TempFile(const FileLocation& location, RunThreads* threads = nullptr);

  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Discard(); never throws.
  ~TempFile();

  // Appends the line's bytes and CR LF (FileWriter::WriteLine). Throws
  // IoFailure when a write fails, 112 for a full disk, and 6 after Commit or
  // Discard; the file is left as it was.
  void WriteLine(std::string_view line);

  // Appends bytes that are whole lines each ending in CR LF as they are: the
  // same as WriteLine for each of them without its CR LF. Throws as WriteLine.
  void WriteLines(std::string_view lines);

  // Puts the temporary file in the place of the file read through `input`,
  // whose descriptor (still open, its read lock held) gives everything the new
  // file is given; in this order, each step checked:
  //   1. write out the buffers                         - IoFailure on failure
  //   2. CheckReplaceable: read-only, no write access, owner or group not to be
  //      kept                                          - kRefusedReadOnly,
  //                                                      kNoWriteAccess, kOwnerNotKept
  //   3. fchown to the file's group (only when it differs; any failure
  //      refuses)                                      - kOwnerNotKept, kOwner
  //   4. fchmod to the file's set-id and owner bits    - kNotReplaced, kMode
  //   5. the file's access ACL and extended attributes, and its group's and
  //      others' bits with them (CopyAccessAndAttributes): until then nobody
  //      but the owner has any access to the new file; its inode flags and
  //      project id (CopyInodeFlags)
  //                                                    - kAccessNotKept, kAccess
  //   6. the file's modification time as the date transfer hands it on
  //      (HandedOnTime; access time untouched; none to hand on: left as it is)
  //                                                    - kNotReplaced, kTime
  //   7. fsync (also failed when an earlier flush of the
  //      file by the writer failed)                     - IoFailure on failure
  //   8. the temporary name still is the file this object wrote, and
  //      StillTheFileRead                              - kNotReplaced (kRename),
  //                                                      kChangedMeanwhile (kIdentity);
  //      a look that fails otherwise than on a missing name: IoFailure by the errno table
  //   8a. with KeepBackupAs: the file read kept under its backup name (Backup.h),
  //      a hard link or a copy                          - kNotReplaced, kBackup
  //   8b. fchown to the file's owner, the set-id bits put back: until then the
  //      new file is the runner's, so a run killed earlier leaves a temporary
  //      file its next run takes over                  - kOwnerNotKept, kOwner
  //   9. the temporary file and the file exchange names (renameat2
  //      RENAME_EXCHANGE), then both names are looked at (AfterExchange in
  //      TempFile.cpp): replaced only when the name holds the new file and the
  //      temporary name the file read, unchanged, which is then unlinked;
  //      anything else is exchanged back, or left as it is with IoFailure, and
  //      nothing but the file read is ever unlinked
  //                                                    - kNotReplaced, kRename,
  //                                                      kChangedMeanwhile (kIdentity)
  //      Where the file system cannot exchange names, step 8 is made once more
  //      and a plain renameat follows; nothing can undo it, so a save by another
  //      program between that look and the rename is overwritten.
  //  10. close, which lets go of the lock               - IoFailure on failure
  //  11. fsync of the folder                           - IoFailure on failure
  // On every refusal or failure before step 10 the file is left as it was and
  // the temporary file is deleted before Commit returns or throws; the one
  // exception is step 9 failing to put the names back, an IoFailure with both
  // names left as they are, neither deleted. An IoFailure
  // from steps 10 and 11 comes after the file was replaced: its new content is
  // in place. Commit may be called once, and not after Discard; a symbolic link
  // at the file's name is replaced by the new file, as deleting and copying
  // would have done.
  [[nodiscard]] ReplaceOutcome Commit(const InputFile& input);

  // Makes Commit keep the file read under its name with `suffix` (native bytes)
  // appended just before the rename; an empty suffix keeps nothing. Throws
  // IoFailure (2) for a suffix holding a zero byte.
  void KeepBackupAs(std::string_view suffix);

  // Commit in three parts, so that many files can be made durable together.
  // Prepare does steps 1 to 6 and gives back the write buffers; Sync does step 7;
  // Rename steps 8 to 10.
  // Step 11 is the caller's (FileLocation::SyncFolder). Each part is called
  // once, in this order, only after the one before succeeded, with `input`
  // still open and locked; a refusal has deleted the temporary file, as Commit
  // does. Prepare throws IoFailure as step 1 (the temporary file deleted).
  [[nodiscard]] std::optional<ReplaceOutcome> Prepare(const InputFile& input);
  // 0, or the errno of a failed fsync (or of an earlier failed flush of the
  // writer); the temporary file is then left for Discard. May run on
  // another thread than the one that wrote the file, alongside the Sync of
  // other temporary files; never throws.
  [[nodiscard]] int Sync() noexcept;
  // After Prepare and before Sync: asks the kernel to start writing the file's data
  // out (sync_file_range), so that the fsync of Sync mostly waits for writes already
  // under way. May run on another thread than the one that wrote the file. Never
  // throws; a failure only leaves the writing to Sync.
  void StartWriteBack() noexcept;
  // Throws IoFailure as step 10: the file has been replaced then.
  [[nodiscard]] ReplaceOutcome Rename(const InputFile& input);

  // The temporary file this object made.
  [[nodiscard]] FileId Id() const noexcept { return {device_, inode_}; }
  // After Prepare: the bytes written to it.
  [[nodiscard]] std::uint64_t Size() const noexcept { return size_; }

  // Closes and deletes the temporary file unless Commit replaced the file;
  // never throws. Calling it again does nothing.
  void Discard() noexcept;

 private:
  // The steps of Commit, in order; a step that refuses returns the outcome,
  // one that fails otherwise throws IoFailure. The caller discards on either.
  void WriteOutStep();                                                     // 1
  std::optional<ReplaceOutcome> OwnerStep(const FileIdentity& file);       // 3
  std::optional<ReplaceOutcome> ModeStep(const FileIdentity& file);        // 4
  std::optional<ReplaceOutcome> AccessStep(const InputFile& input);        // 5
  std::optional<ReplaceOutcome> TimeStep(const FileIdentity& file);        // 6
  [[nodiscard]] int SyncStep() noexcept;                                   // 7
  std::optional<ReplaceOutcome> LastLook(const InputFile& input) const;    // 8
  std::optional<ReplaceOutcome> BackupStep(const InputFile& input);        // 8a
  std::optional<ReplaceOutcome> FinalOwnerStep(const FileIdentity& file);  // 8b
  std::optional<ReplaceOutcome> RenameStep(const InputFile& input);        // 8, 9
  std::optional<ReplaceOutcome> AfterExchange(const InputFile& input);     // 9
  ReplaceOutcome ExchangeBack(ReplaceOutcome outcome);                     // 9
  void CloseStep();                                                        // 10
  void SyncFolderStep();                                                   // 11

  // True while the temporary name still is the file this object made.
  [[nodiscard]] bool StillOurs() const noexcept { return Holds(tempLeaf_.c_str()); }
  // True while `leaf` in the file's folder is the file this object made (a link there
  // not followed).
  [[nodiscard]] bool Holds(const char* leaf) const noexcept;

  const FileLocation& location_;
  std::string tempLeaf_;
  UniqueFd fd_;
  bool ours_ = false;      // the temporary name holds the file this object wrote
  bool finished_ = false;  // committed or discarded
  bool prepared_ = false;  // written out: nothing more is appended
  std::uint64_t size_ = 0;
  uid_t owner_ = 0;  // of the new file, as made
  gid_t group_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::optional<FileWriter> writer_;  // while the file is open
  std::string backupLeaf_;            // empty: no backup
  // What the new file may have taken from its folder, as the folder was before it was made.
  MadeIn madeIn_;
};

// How many files a run may hold open at once beside a margin for everything
// else: the soft limit of open descriptors less 64, at least 16.
[[nodiscard]] std::size_t OpenFileBudget() noexcept;

}  // namespace ossel::platform
