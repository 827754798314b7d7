#include "platform/TempFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cassert>
#include <cerrno>

#include "platform/IoFailure.h"
#include "platform/LocalTime.h"
#include "platform/SystemCalls.h"

namespace ossel::inline platform {

using sys::Calls;
using sys::RetryOnEintr;

namespace {

constexpr mode_t kPermissionBits = 07777;

using Kind = ReplaceOutcome::Kind;

// What lies under the temporary name and must not be used.
bool Refused(const struct stat& st) noexcept {
  return !S_ISREG(st.st_mode) || ReadOnlyMode(st.st_mode) || st.st_nlink > 1;
}

}  // namespace

TempFile::TempFile(const FileLocation& location)
    : location_(location), tempLeaf_(location.TempLeaf()) {
  const int folder = location.FolderFd();
  const char* name = tempLeaf_.c_str();

  // Look first, so that no device or FIFO is ever opened.
  struct stat st {};
  if (Calls().fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (Refused(st)) throw IoFailure(kErrorAccessDenied);
  } else if (errno != ENOENT) {
    throw IoFailureFromErrno(errno);
  }

  constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  bool created = true;
  int fd = OpenAt(folder, name, kFlags | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = OpenAt(folder, name, kFlags);
  }
  if (fd < 0) {
    const int err = errno;
    // A symbolic link (ELOOP), a FIFO without a reader (ENXIO), a folder
    // (EISDIR) that appeared after the look above.
    if (Calls().fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
      throw IoFailure(kErrorAccessDenied);
    }
    throw IoFailureFromErrno(err);
  }
  fd_ = UniqueFd(fd);
  try {
    if (Calls().fstat(fd, &st) != 0) {
      const int err = errno;
      // Without its identity Discard cannot tell the file from another; one that
      // this open created (O_EXCL) is ours, so it goes now.
      if (created) (void)Calls().unlinkat(folder, name, 0);
      throw IoFailureFromErrno(err);
    }
    if (!created && Refused(st)) throw IoFailure(kErrorAccessDenied);
    if (!S_ISREG(st.st_mode)) throw IoFailure(kErrorAccessDenied);
    device_ = st.st_dev;
    inode_ = st.st_ino;
    if (created) {
      ours_ = true;
      // Whatever the umask took away, the owner can write the new file.
      if (Calls().fchmod(fd, 0600) != 0) throw IoFailureFromErrno(errno);
    }
    MakeBlocking(fd);
    if (const int code = LockWhole(fd, F_WRLCK); code != 0) {
      // Someone else holds a lock and is writing the file: not ours to delete.
      // Any other failure of the lock leaves a file this open created ours.
      if (code == kErrorSharingViolation) ours_ = false;
      throw IoFailure(code);
    }
    if (!created) {
      ours_ = true;
      if (RetryOnEintr([fd] { return Calls().ftruncate(fd, 0); }) != 0) {
        throw IoFailureFromErrno(errno);
      }
    }
    writer_.emplace(fd);
  } catch (...) {
    Discard();
    throw;
  }
}

TempFile::~TempFile() { Discard(); }

void TempFile::WriteLine(std::string_view line) {
  if (finished_) throw IoFailure(kErrorInvalidHandle);
  writer_->WriteLine(line);
}

void TempFile::WriteLines(std::string_view lines) {
  if (finished_) throw IoFailure(kErrorInvalidHandle);
  writer_->WriteLines(lines);
}

ReplaceOutcome TempFile::Commit() {
  assert(!finished_ && "Commit may be called once, and not after Discard");
  if (finished_) throw IoFailure(kErrorInvalidHandle);
  std::optional<ReplaceOutcome> refusal;
  try {
    WriteOutStep();
    struct stat original {};
    refusal = ExamineStep(original);
    if (!refusal) refusal = OwnerStep(original);
    if (!refusal) refusal = ModeStep(original);
    if (!refusal) refusal = TimeStep(original);
    if (!refusal) {
      SyncStep();
      CloseStep();
      refusal = RenameStep();
    }
  } catch (...) {
    Discard();
    throw;
  }
  if (refusal) {
    Discard();
    return *refusal;
  }
  SyncFolderStep();
  return {};
}

// 1. Everything written reaches the file; the write thread ends.
void TempFile::WriteOutStep() { writer_->Drain(); }

// 2, 3. The file as it is now: still a regular file, and not read-only.
std::optional<ReplaceOutcome> TempFile::ExamineStep(struct stat& original) {
  if (Calls().fstatat(location_.FolderFd(), location_.Leaf().c_str(), &original, 0) != 0) {
    return ReplaceOutcome{Kind::kNotReplaced, ReplaceStep::kExamine, ErrorCodeFromErrno(errno)};
  }
  if (!S_ISREG(original.st_mode)) {
    return ReplaceOutcome{Kind::kNotReplaced, ReplaceStep::kExamine, kErrorAccessDenied};
  }
  if (ReadOnlyMode(original.st_mode)) {
    return ReplaceOutcome{Kind::kRefusedReadOnly, ReplaceStep::kReadOnly, kErrorAccessDenied};
  }
  return std::nullopt;
}

// 4. Owner and group first: a change of owner may clear the set-id bits, which
// the mode then puts back.
std::optional<ReplaceOutcome> TempFile::OwnerStep(const struct stat& original) {
  struct stat mine {};
  if (Calls().fstat(fd_.Get(), &mine) != 0) {
    return ReplaceOutcome{Kind::kNotReplaced, ReplaceStep::kOwner, ErrorCodeFromErrno(errno)};
  }
  if ((original.st_uid != mine.st_uid || original.st_gid != mine.st_gid) &&
      Calls().fchown(fd_.Get(), original.st_uid, original.st_gid) != 0 && errno != EPERM) {
    return ReplaceOutcome{Kind::kNotReplaced, ReplaceStep::kOwner, ErrorCodeFromErrno(errno)};
  }
  return std::nullopt;
}

// 5.
std::optional<ReplaceOutcome> TempFile::ModeStep(const struct stat& original) {
  if (Calls().fchmod(fd_.Get(), original.st_mode & kPermissionBits) != 0) {
    return ReplaceOutcome{Kind::kNotReplaced, ReplaceStep::kMode, ErrorCodeFromErrno(errno)};
  }
  return std::nullopt;
}

// 6.
std::optional<ReplaceOutcome> TempFile::TimeStep(const struct stat& original) {
  if (const auto time = HandedOnTime(original.st_mtim.tv_sec)) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*time), 0}};
    if (Calls().futimens(fd_.Get(), times) != 0) {
      return ReplaceOutcome{Kind::kNotReplaced, ReplaceStep::kTime, ErrorCodeFromErrno(errno)};
    }
  }
  return std::nullopt;
}

// 7. The fsync goes alongside a flush of the writer's thread still under way. A
// flush of the thread that failed is a failed fsync: the kernel reports a
// write-back failure to one of them only.
void TempFile::SyncStep() {
  if (RetryOnEintr([this] { return Calls().fsync(fd_.Get()); }) != 0) {
    throw IoFailureFromErrno(errno);
  }
  if (const int err = writer_->Finish(); err != 0) throw IoFailureFromErrno(err);
}

// 8.
void TempFile::CloseStep() {
  writer_.reset();
  if (fd_.Close() != 0) throw IoFailureFromErrno(errno);
}

// 9. Only the file this object wrote goes over the file.
std::optional<ReplaceOutcome> TempFile::RenameStep() {
  const int folder = location_.FolderFd();
  if (!StillOurs()) {
    return ReplaceOutcome{Kind::kNotReplaced, ReplaceStep::kRename, kErrorAccessDenied};
  }
  if (Calls().renameat(folder, tempLeaf_.c_str(), folder, location_.Leaf().c_str()) != 0) {
    return ReplaceOutcome{Kind::kNotReplaced, ReplaceStep::kRename, ErrorCodeFromErrno(errno)};
  }
  ours_ = false;
  finished_ = true;
  return std::nullopt;
}

// 10. EINVAL: the file system cannot sync a folder.
void TempFile::SyncFolderStep() {
  const int folder = location_.FolderFd();
  if (RetryOnEintr([folder] { return Calls().fsync(folder); }) != 0 && errno != EINVAL) {
    throw IoFailureFromErrno(errno);
  }
}

bool TempFile::StillOurs() const noexcept {
  struct stat st {};
  return Calls().fstatat(location_.FolderFd(), tempLeaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         st.st_dev == device_ && st.st_ino == inode_;
}

void TempFile::Discard() noexcept {
  if (finished_) return;
  finished_ = true;
  writer_.reset();  // its threads use the descriptor
  (void)fd_.Close();
  if (ours_) {
    ours_ = false;
    if (StillOurs()) (void)Calls().unlinkat(location_.FolderFd(), tempLeaf_.c_str(), 0);
  }
}

}  // namespace ossel::inline platform
