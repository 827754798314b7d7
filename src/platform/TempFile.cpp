// Creating, committing and discarding a temporary file; the contract is in TempFile.h.
#include "platform/TempFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cassert>
#include <cerrno>

#include "platform/Backup.h"
#include "platform/CodePage.h"
#include "platform/FileMetadata.h"
#include "platform/IoFailure.h"
#include "platform/LocalTime.h"
#include "platform/NameRemoval.h"
#include "platform/SystemCalls.h"

namespace ossel::platform {

using sys::Calls;
using sys::RetryOnEintr;

namespace {

constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kSetIdAndOwnerBits = 07700;

using Kind = ReplaceOutcome::Kind;

// The refusal `kind` at `step` when `err` is the kernel's or the file system's no to what
// the step sets (no right to it, or nothing to hold it); for any other errno (an I/O error,
// a full disk), kNotReplaced with that errno's own code.
ReplaceOutcome SetStepFailed(Kind kind, ReplaceStep step, int err) noexcept {
  switch (err) {
    case EPERM:
    case EACCES:
    case EINVAL:
      return ReplaceOutcome{kind, step, ErrorCodeFromErrno(err)};
    case EOPNOTSUPP:
    case ENOSYS:
    case E2BIG:
    case ERANGE:
      if (kind == Kind::kAccessNotKept) return ReplaceOutcome{kind, step, ErrorCodeFromErrno(err)};
      break;
    default:
      break;
  }
  return ReplaceOutcome{Kind::kNotReplaced, step, ErrorCodeFromErrno(err)};
}

// Whether what lies under the temporary name may be taken over: a regular file of the
// runner, not read-only, with one link.
bool OwnLeftover(const struct stat& st) noexcept {
  return S_ISREG(st.st_mode) && !ReadOnlyMode(st.st_mode) && st.st_nlink == 1 &&
         st.st_uid == Calls().geteuid();
}

bool SameFile(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether anyone else holds a lock on the file of `fd`; false where locks are
// unsupported. Throws IoFailure when it cannot be told.
bool HeldByOthers(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (Calls().fcntlLock(fd, F_OFD_GETLK, &lock) != 0) {
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return false;
    throw IoFailureFromErrno(errno);
  }
  return lock.l_type != F_UNLCK;
}

// Looks at what lies under `name` in `folder`, not following a link, into `seen`; false
// when nothing does. Throws IoFailure by the errno table.
bool LookAtName(int folder, const char* name, struct stat& seen) {
  if (Calls().fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  throw IoFailureFromErrno(errno);
}

// Opens what lies under `name` in `folder` for reading only, never a link, a FIFO or a
// folder; an empty descriptor when nothing does any more. Throws IoFailure: 5 for a link,
// FIFO or folder put there, others by the errno table.
UniqueFd OpenLeftover(int folder, const char* name) {
  UniqueFd fd(OpenAt(folder, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd || errno == ENOENT) return fd;
  // A symbolic link (ELOOP), a FIFO (ENXIO) or a folder (EISDIR) put there meanwhile.
  if (errno == ELOOP || errno == ENXIO || errno == EISDIR) throw IoFailure(kErrorAccessDenied);
  throw IoFailureFromErrno(errno);
}

// Removes what lies under `name` in `folder` when it is provably a leftover of this
// runner's own earlier run (OwnLeftover, and nobody else holds a lock on it; a shared lock
// taken here keeps anyone from taking one until it is gone); nothing there is fine. It is
// opened for reading only, and never written. Throws IoFailure: 5 for anything else, which
// is left untouched, 32 when someone holds a lock on it, others by the errno table.
void RemoveOwnLeftover(int folder, const char* name) {
  struct stat seen {};
  // Look first, so that no device or FIFO is ever opened.
  if (!LookAtName(folder, name, seen)) return;
  if (!OwnLeftover(seen)) throw IoFailure(kErrorAccessDenied);
  const UniqueFd fd = OpenLeftover(folder, name);
  if (!fd) return;
  struct stat opened {};
  if (Calls().fstat(fd.Get(), &opened) != 0) throw IoFailureFromErrno(errno);
  if (!OwnLeftover(opened) || !SameFile(opened, seen)) throw IoFailure(kErrorAccessDenied);
  if (HeldByOthers(fd.Get())) throw IoFailure(kErrorSharingViolation);
  if (const int code = LockWhole(fd.Get(), F_RDLCK); code != 0) throw IoFailure(code);
  struct stat now {};
  if (!LookAtName(folder, name, now)) return;
  if (!SameFile(now, opened)) throw IoFailure(kErrorAccessDenied);
  if (Calls().unlinkat(folder, name, 0) != 0 && errno != ENOENT) throw IoFailureFromErrno(errno);
}

// What a file made in the folder of `location` may take from it. Looked up before the file
// is made, so that it cannot have changed since unless the folder's owner, the runner,
// changed it. Throws IoFailure by the errno table when the look fails.
MadeIn WhatANewFileTakes(const FileLocation& location) {
  const std::optional<bool> takesNothing = NewFilesTakeNothingFrom(location.Folder());
  if (!takesNothing) throw IoFailureFromErrno(errno);
  return *takesNothing ? MadeIn::kTookNothing : MadeIn::kFolderGaveAny;
}

}  // namespace

TempFile::TempFile(const FileLocation& location, RunThreads* threads)
    : location_(location), tempLeaf_(location.TempLeaf()), madeIn_(WhatANewFileTakes(location)) {
  const int folder = location.FolderFd();
  const char* name = tempLeaf_.c_str();
  constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  // Made where nothing is under the name (the common case, one call); what is there is
  // taken away first when it is a leftover of this runner's own.
  int fd = OpenAt(folder, name, kFlags | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    RemoveOwnLeftover(folder, name);
    fd = OpenAt(folder, name, kFlags | O_CREAT | O_EXCL, 0600);
  }
  if (fd < 0) {
    // Something was put under the name after the look above.
    if (errno == EEXIST || errno == ELOOP) throw IoFailure(kErrorAccessDenied);
    throw IoFailureFromErrno(errno);
  }
  fd_ = UniqueFd(fd);
  struct stat st {};
  if (Calls().fstat(fd, &st) != 0) {
    const int err = errno;
    // Without its identity Discard cannot tell the file from another; this open
    // created it (O_EXCL), so it goes now.
    (void)Calls().unlinkat(folder, name, 0);
    (void)fd_.Close();
    finished_ = true;
    throw IoFailureFromErrno(err);
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  owner_ = st.st_uid;
  group_ = st.st_gid;
  ours_ = true;
  try {
    // Whatever the umask took away, the owner can write the new file.
    if ((st.st_mode & kPermissionBits) != 0600 && Calls().fchmod(fd, 0600) != 0) {
      throw IoFailureFromErrno(errno);
    }
    // O_NONBLOCK, which kept the open from hanging on a FIFO, changes nothing
    // for the regular file made here; it is left on.
    if (const int code = LockWhole(fd, F_WRLCK); code != 0) {
      // Someone else took the new file over before it was locked: not ours to delete.
      if (code == kErrorSharingViolation) ours_ = false;
      throw IoFailure(code);
    }
    writer_.emplace(fd, threads);
  } catch (...) {
    Discard();
    throw;
  }
}

TempFile::~TempFile() { Discard(); }

void TempFile::WriteLine(std::string_view line) {
  if (finished_ || prepared_) throw IoFailure(kErrorInvalidHandle);
  writer_->WriteLine(line);
}

void TempFile::WriteLines(std::string_view lines) {
  if (finished_ || prepared_) throw IoFailure(kErrorInvalidHandle);
  writer_->WriteLines(lines);
}

std::optional<ReplaceOutcome> CheckReplaceable(const InputFile& input) {
  const FileIdentity& file = input.Identity();
  if (ReadOnlyMode(file.mode)) {
    return ReplaceOutcome{Kind::kRefusedReadOnly, ReplaceStep::kReadOnly, kErrorAccessDenied};
  }
  switch (input.WritableForRunner()) {
    case Writability::kWritable:
      return std::nullopt;
    case Writability::kNoAccess:
      return ReplaceOutcome{Kind::kNoWriteAccess, ReplaceStep::kWritable, kErrorAccessDenied};
    case Writability::kOwnerNotKept:
      break;
  }
  return ReplaceOutcome{Kind::kOwnerNotKept, ReplaceStep::kWritable, kErrorAccessDenied};
}

ReplaceOutcome TempFile::Commit(const InputFile& input) {
  if (const auto refusal = Prepare(input)) return *refusal;
  if (const int err = Sync(); err != 0) {
    Discard();
    throw IoFailureFromErrno(err);
  }
  const ReplaceOutcome renamed = Rename(input);
  if (renamed.Replaced()) SyncFolderStep();
  return renamed;
}

std::optional<ReplaceOutcome> TempFile::Prepare(const InputFile& input) {
  assert(!finished_ && !prepared_ && "Prepare may be called once, and not after Discard");
  assert(input.Fd() >= 0 && "the file read stays open, and locked, until after Commit");
  if (finished_ || prepared_) throw IoFailure(kErrorInvalidHandle);
  const FileIdentity& file = input.Identity();
  std::optional<ReplaceOutcome> refusal;
  try {
    WriteOutStep();
    prepared_ = true;
    refusal = CheckReplaceable(input);
    if (!refusal) refusal = OwnerStep(file);
    if (!refusal) refusal = ModeStep(file);
    if (!refusal) refusal = AccessStep(input);
    if (!refusal) refusal = TimeStep(file);
  } catch (...) {
    Discard();
    throw;
  }
  if (refusal) {
    Discard();
    return refusal;
  }
  return std::nullopt;
}

void TempFile::StartWriteBack() noexcept {
  assert(prepared_ && !finished_ && "StartWriteBack comes between Prepare and Sync");
  if (finished_ || !prepared_) return;
  (void)Calls().syncFileRange(fd_.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

int TempFile::Sync() noexcept {
  assert(prepared_ && !finished_ && "Sync comes after Prepare");
  if (finished_ || !prepared_) return EBADF;
  return SyncStep();
}

ReplaceOutcome TempFile::Rename(const InputFile& input) {
  assert(prepared_ && !finished_ && "Rename comes after Sync");
  if (finished_ || !prepared_) throw IoFailure(kErrorInvalidHandle);
  std::optional<ReplaceOutcome> refusal;
  try {
    refusal = RenameStep(input);
  } catch (...) {
    Discard();
    throw;
  }
  if (refusal) {
    Discard();
    return *refusal;
  }
  CloseStep();
  ReplaceOutcome replaced;
  replaced.otherNames = input.Identity().links > 1;
  return replaced;
}

// 1. Everything written reaches the file; the writes are done.
void TempFile::WriteOutStep() {
  writer_->Drain();
  size_ = writer_->Written();
}

// 3. The group first: a change of group may clear the set-gid bit, which the mode
// then puts back. The owner comes last, just before the exchange (FinalOwnerStep), so
// that a run killed before it leaves a temporary file of the runner's own, which the
// runner's next run takes over. A new file that cannot have them does not replace the
// file: it would give it to the runner.
std::optional<ReplaceOutcome> TempFile::OwnerStep(const FileIdentity& file) {
  if (file.group == group_) return std::nullopt;
  if (Calls().fchown(fd_.Get(), static_cast<uid_t>(-1), file.group) != 0) {
    return SetStepFailed(Kind::kOwnerNotKept, ReplaceStep::kOwner, errno);
  }
  group_ = file.group;
  return std::nullopt;
}

// 8b. The file's owner, and the set-id bits that the change of owner cleared put back.
std::optional<ReplaceOutcome> TempFile::FinalOwnerStep(const FileIdentity& file) {
  if (file.owner == owner_) return std::nullopt;
  const auto refused = [](int err) {
    return SetStepFailed(Kind::kOwnerNotKept, ReplaceStep::kOwner, err);
  };
  if (Calls().fchown(fd_.Get(), file.owner, static_cast<gid_t>(-1)) != 0) return refused(errno);
  owner_ = file.owner;
  struct stat now {};
  if (Calls().fstat(fd_.Get(), &now) != 0) return refused(errno);
  const mode_t wanted = (now.st_mode & 0777) | (file.mode & 07000);
  if ((now.st_mode & kPermissionBits) != wanted && Calls().fchmod(fd_.Get(), wanted) != 0) {
    return refused(errno);
  }
  return std::nullopt;
}

// 4. The set-id and owner bits only. The group's and others' bits come with the
// file's ACL in step 5: set here, they would give the group class the mask of an
// ACL not yet set (wider than its group entry), and entries the new file took
// from its folder's default ACL their rights, until then.
std::optional<ReplaceOutcome> TempFile::ModeStep(const FileIdentity& file) {
  // The new file is 0600 since it was made, and a change of owner clears only set-id
  // bits, which such a mode has none of.
  if ((file.mode & kSetIdAndOwnerBits) == 0600) return std::nullopt;
  if (Calls().fchmod(fd_.Get(), file.mode & kSetIdAndOwnerBits) != 0) {
    return ReplaceOutcome{Kind::kNotReplaced, ReplaceStep::kMode, ErrorCodeFromErrno(errno)};
  }
  return std::nullopt;
}

// 5. Never a new file with more access than the file had: one whose ACL or
// attributes cannot be set does not replace it.
std::optional<ReplaceOutcome> TempFile::AccessStep(const InputFile& input) {
  int err = CopyAccessAndAttributes(input.Fd(), input.Identity().mode, fd_.Get(), madeIn_);
  if (err == 0) err = CopyInodeFlags(input.Fd(), fd_.Get(), madeIn_);
  if (err != 0) return SetStepFailed(Kind::kAccessNotKept, ReplaceStep::kAccess, err);
  return std::nullopt;
}

// 6.
std::optional<ReplaceOutcome> TempFile::TimeStep(const FileIdentity& file) {
  if (const auto time = HandedOnTime(file.modified.tv_sec)) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*time), 0}};
    if (Calls().futimens(fd_.Get(), times) != 0) {
      return ReplaceOutcome{Kind::kNotReplaced, ReplaceStep::kTime, ErrorCodeFromErrno(errno)};
    }
  }
  return std::nullopt;
}

// 7. The fsync goes alongside a flush of the writer still under way.
// A flush that failed is a failed fsync: the kernel reports a
// write-back failure to one of them only. The writer's flushes end here.
int TempFile::SyncStep() noexcept {
  const int err = RetryOnEintr([this] { return Calls().fsync(fd_.Get()); }) != 0 ? errno : 0;
  const int flushErr = writer_->Finish();
  writer_.reset();
  return err != 0 ? err : flushErr;
}

void TempFile::KeepBackupAs(std::string_view suffix) {
  if (suffix.empty()) {
    backupLeaf_.clear();
    return;
  }
  const auto native =
      suffix.find('\0') == std::string_view::npos ? NativeName(suffix) : std::nullopt;
  if (!native) throw IoFailure(kErrorFileNotFound);
  backupLeaf_ = location_.Leaf() + *native;
}

// 8a. The file read, which the identity check has just found still at its name.
std::optional<ReplaceOutcome> TempFile::BackupStep(const InputFile& input) {
  if (backupLeaf_.empty()) return std::nullopt;
  if (const auto code = KeepBackup(location_.FolderFd(), location_.Leaf(), backupLeaf_, tempLeaf_,
                                   input.Fd(), input.Identity())) {
    return ReplaceOutcome{Kind::kNotReplaced, ReplaceStep::kBackup, *code};
  }
  return std::nullopt;
}

// 8, 9. Only the file this object wrote goes over the file, and only over the
// file that was read, unchanged.
std::optional<ReplaceOutcome> TempFile::RenameStep(const InputFile& input) {
  if (auto refusal = LastLook(input)) return refusal;
  if (auto refusal = BackupStep(input)) return refusal;
  if (auto refusal = FinalOwnerStep(input.Identity())) return refusal;
  const int folder = location_.FolderFd();
  const char* temp = tempLeaf_.c_str();
  const char* leaf = location_.Leaf().c_str();
  if (Calls().renameat2(folder, temp, folder, leaf, RENAME_EXCHANGE) == 0) {
    return AfterExchange(input);
  }
  if (errno == ENOENT) {
    // The name went since the check.
    return ReplaceOutcome{Kind::kChangedMeanwhile, ReplaceStep::kIdentity, kErrorAccessDenied};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return ReplaceOutcome{Kind::kNotReplaced, ReplaceStep::kRename, ErrorCodeFromErrno(errno)};
  }
  // A file system that cannot exchange two names: a rename, which nothing can undo, so
  // the names are looked at once more just before it.
  if (auto refusal = LastLook(input)) return refusal;
  if (Calls().renameat(folder, temp, folder, leaf) != 0) {
    return ReplaceOutcome{Kind::kNotReplaced, ReplaceStep::kRename, ErrorCodeFromErrno(errno)};
  }
  ours_ = false;
  finished_ = true;
  return std::nullopt;
}

// 8. The temporary name still is the file this object wrote, and the name the file read.
std::optional<ReplaceOutcome> TempFile::LastLook(const InputFile& input) const {
  errno = 0;
  if (!StillOurs()) {
    // A look that failed tells nothing of the name: it is that failure.
    if (errno != 0 && errno != ENOENT && errno != ENOTDIR) throw IoFailureFromErrno(errno);
    return ReplaceOutcome{Kind::kNotReplaced, ReplaceStep::kRename, kErrorAccessDenied};
  }
  if (!StillTheFileRead(location_.FolderFd(), location_.Leaf().c_str(), input.Identity())) {
    return ReplaceOutcome{Kind::kChangedMeanwhile, ReplaceStep::kIdentity, kErrorAccessDenied};
  }
  return std::nullopt;
}

// 9. The names were exchanged. The file is replaced only when the name now holds the
// file this object wrote and the temporary name the file read, unchanged; that one is
// then taken away. Otherwise nothing is unlinked but the file read, and:
//   - the name holds something else while the new file is still linked somewhere (the
//     temporary name was swapped just before the exchange): when the temporary name
//     holds the file read or the new file, the two are exchanged back, which gives the
//     name the file read again (not replaced) or the new file (replaced, and the file
//     read left wherever it was put);
//   - the new file has no name left (a save by another program renamed over the name
//     just after the exchange): that save stands, and the file read is taken away;
//   - the name holds the new file but something else came out (the file was saved or
//     written between the look and the exchange): exchanged back.
// When an exchange back fails, or does not leave the name with what it held, nothing
// more is touched and IoFailure (5, or by the errno table) says so.
std::optional<ReplaceOutcome> TempFile::AfterExchange(const InputFile& input) {
  const int folder = location_.FolderFd();
  const char* temp = tempLeaf_.c_str();
  const char* leaf = location_.Leaf().c_str();
  const FileIdentity& read = input.Identity();
  const bool readCameOut = StillTheFileReadAfterItsMove(folder, temp, read);
  if (Holds(leaf)) {
    if (!readCameOut) {
      return ExchangeBack({Kind::kChangedMeanwhile, ReplaceStep::kIdentity, kErrorAccessDenied});
    }
    // Another file put under the temporary name since the look stays there; the new
    // text is in its place either way.
    if (RemoveLookedAt(location_.Folder(), temp, {read.device, read.inode}) == Removal::kFailed) {
      return ExchangeBack({Kind::kNotReplaced, ReplaceStep::kRename, ErrorCodeFromErrno(errno)});
    }
    ours_ = false;
    finished_ = true;
    return std::nullopt;
  }
  // The new file is not under the name: deleted only if an exchange back brings it to
  // the temporary name again.
  ours_ = false;
  finished_ = true;
  struct stat written {};
  if (Calls().fstat(fd_.Get(), &written) != 0) throw IoFailureFromErrno(errno);
  if (written.st_nlink == 0) {
    if (readCameOut) (void)RemoveLookedAt(location_.Folder(), temp, {read.device, read.inode});
    return ReplaceOutcome{Kind::kChangedMeanwhile, ReplaceStep::kIdentity, kErrorAccessDenied};
  }
  // Exchanged back only when that gives the name the file read or the new file.
  if (!readCameOut && !StillOurs()) throw IoFailure(kErrorAccessDenied);
  if (Calls().renameat2(folder, leaf, folder, temp, RENAME_EXCHANGE) != 0) {
    throw IoFailureFromErrno(errno);
  }
  if (Holds(leaf)) return std::nullopt;
  if (!StillTheFileReadAfterItsMove(folder, leaf, read)) throw IoFailure(kErrorAccessDenied);
  ours_ = StillOurs();
  finished_ = !ours_;
  return ReplaceOutcome{Kind::kNotReplaced, ReplaceStep::kRename, kErrorAccessDenied};
}

// The names exchanged once more, after the exchange put the new file under the name:
// `outcome` when that leaves the new file under the temporary name again (for Discard to
// delete). Throws IoFailure otherwise, touching nothing more.
ReplaceOutcome TempFile::ExchangeBack(ReplaceOutcome outcome) {
  const int folder = location_.FolderFd();
  const char* temp = tempLeaf_.c_str();
  const char* leaf = location_.Leaf().c_str();
  const bool exchanged = Calls().renameat2(folder, leaf, folder, temp, RENAME_EXCHANGE) == 0;
  const int err = errno;
  if (exchanged && StillOurs()) return outcome;
  ours_ = false;
  finished_ = true;
  if (!exchanged) throw IoFailureFromErrno(err);
  throw IoFailure(kErrorAccessDenied);
}

// 10. The lock goes with the descriptor, after the rename, so that no second run
// takes the temporary file over before it has taken the file's place.
void TempFile::CloseStep() {
  if (fd_.Close() != 0) throw IoFailureFromErrno(errno);
}

// 11. EINVAL: the file system cannot sync a folder.
void TempFile::SyncFolderStep() {
  if (const int err = location_.SyncFolder(); err != 0) throw IoFailureFromErrno(err);
}

bool TempFile::Holds(const char* leaf) const noexcept {
  struct stat st {};
  return Calls().fstatat(location_.FolderFd(), leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == device_ && st.st_ino == inode_;
}

void TempFile::Discard() noexcept {
  if (finished_) return;
  finished_ = true;
  writer_.reset();  // its writes and flushes use the descriptor
  (void)fd_.Close();
  if (ours_) {
    ours_ = false;
    (void)RemoveIfStill(location_.FolderFd(), tempLeaf_.c_str(), {device_, inode_});
  }
}

std::size_t OpenFileBudget() noexcept {
  struct rlimit limit {};
  if (Calls().getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return limit.rlim_cur > 80 ? static_cast<std::size_t>(limit.rlim_cur - 64) : 16;
}

}  // namespace ossel::platform
