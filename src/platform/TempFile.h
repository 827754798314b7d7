// The replacement of a file of the run: create, write, commit, discard.
//
// A TempFile is the new text of a file of the run, written under its temporary
// name (the name + "$$$") in the file's folder, and then put in the file's
// place by Commit's numbered steps, or deleted by Discard.
//
// The temporary name is never followed as a symbolic link. A symbolic link, a
// folder, a FIFO or any other non-regular file there, or a leftover regular
// file whose owner-write bit is clear or that has other names, is refused with
// IoFailure (code 5) and left untouched. A leftover regular file is otherwise
// emptied and reused. A new file is created with mode 0600. The temporary file
// is locked (FileSystem.h) while it is written.
//
// Unless Commit has replaced the file, the temporary file is deleted when the
// object goes (or by Discard), but only while the temporary name still is the
// file this object wrote. The FileLocation must outlive the TempFile. The
// writing itself, with its threads, is a FileWriter's (FileWriter.h).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/FileWriter.h"
#include "platform/UniqueFd.h"

namespace ossel::inline platform {

// Why a file was not put in place; which step failed.
enum class ReplaceStep {
  kNone,           // nothing failed
  kExamine,        // the file could not be examined, or is no longer a regular file
  kReadOnly,       // the file is read-only and is never replaced
  kOwner,          // fchown to the file's owner and group
  kMode,           // fchmod to the file's permission bits
  kTime,           // setting the file's modification time
  kRename,         // renameat of the temporary file over the file
};

// What Commit did.
struct ReplaceOutcome {
  enum class Kind {
    kReplaced,         // the file now has the new content, its mode, owner and time
    kRefusedReadOnly,  // the file is read-only: left as it was, temporary file deleted
    kNotReplaced,      // a step failed: the file left as it was, temporary file deleted
  };
  Kind kind = Kind::kReplaced;
  ReplaceStep step = ReplaceStep::kNone;
  int code = 0;  // the original platform's error code for kNotReplaced (5 for kReadOnly)

  [[nodiscard]] bool Replaced() const noexcept { return kind == Kind::kReplaced; }
};

class TempFile {
 public:
  // Creates (or takes over) the temporary file of `location` and locks it.
  // Throws IoFailure: 5 for the refusals above, 32 when someone else holds a
  // lock on a leftover, others by the errno table (112 for a full disk).
  explicit TempFile(const FileLocation& location);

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

  // Puts the temporary file in the file's place, in this order, each step
  // checked:
  //   1. write out the buffers                         - IoFailure on failure
  //   2. examine the file (symbolic links followed)    - kNotReplaced, kExamine
  //   3. refuse a read-only file                       - kRefusedReadOnly
  //   4. fchown to the file's owner and group (only when they differ; EPERM,
  //      where not allowed, is passed over)            - kNotReplaced, kOwner
  //   5. fchmod to the file's permission bits          - kNotReplaced, kMode
  //   6. the file's modification time as the date transfer hands it on
  //      (HandedOnTime; access time untouched; none to hand on: left as it is)
  //                                                    - kNotReplaced, kTime
  //   7. fsync (also failed when an earlier flush of the
  //      file by the writer's thread failed)           - IoFailure on failure
  //   8. close                                         - IoFailure on failure
  //   9. renameat over the file, only while the temporary name still is the
  //      file this object wrote                        - kNotReplaced, kRename
  //  10. fsync of the folder                           - IoFailure on failure
  // On every failure before step 9 and on a failed step 9 the file is left as it
  // was and the temporary file is deleted before Commit returns or throws. An
  // IoFailure from step 10 comes after the file was replaced: its new content is
  // in place, only the folder entry may not have reached the disk yet. Commit may
  // be called once, and not after Discard; a symbolic link at the file's name
  // is replaced by the new file, as deleting and copying would have done.
  [[nodiscard]] ReplaceOutcome Commit();

  // Closes and deletes the temporary file unless Commit replaced the file;
  // never throws. Calling it again does nothing.
  void Discard() noexcept;

 private:
  // The steps of Commit, in order; a step that refuses returns the outcome,
  // one that fails otherwise throws IoFailure. The caller discards on either.
  void WriteOutStep();                                                // 1
  std::optional<ReplaceOutcome> ExamineStep(struct stat& original);   // 2, 3
  std::optional<ReplaceOutcome> OwnerStep(const struct stat& original);  // 4
  std::optional<ReplaceOutcome> ModeStep(const struct stat& original);   // 5
  std::optional<ReplaceOutcome> TimeStep(const struct stat& original);   // 6
  void SyncStep();                                                    // 7
  void CloseStep();                                                   // 8
  std::optional<ReplaceOutcome> RenameStep();                         // 9
  void SyncFolderStep();                                              // 10

  // True while the temporary name still is the file this object made.
  [[nodiscard]] bool StillOurs() const noexcept;

  const FileLocation& location_;
  std::string tempLeaf_;
  UniqueFd fd_;
  bool ours_ = false;      // the temporary name holds the file this object wrote
  bool finished_ = false;  // committed or discarded
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::optional<FileWriter> writer_;  // while the file is open
};

}  // namespace ossel::inline platform
