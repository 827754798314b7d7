// Keeping a file's old text under a backup name; the contract is in Backup.h.
#include "platform/Backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/IoFailure.h"
#include "platform/NameRemoval.h"
#include "platform/SystemCalls.h"
#include "platform/UniqueFd.h"

namespace ossel::platform {
namespace {

using sys::Calls;
using sys::RetryOnEintr;

// Whether a link failed only because links cannot be made here.
[[nodiscard]] bool LinksImpossible(int error) noexcept {
  return error == EPERM || error == EMLINK || error == EXDEV || error == EOPNOTSUPP ||
         error == ENOSYS;
}

// Removes the stage name `name` while it still leads to `made`, the file this run made
// there (a link or a copy), and never anything else.
void RemoveOwnStage(int folderFd, const std::string& name, FileId made) noexcept {
  (void)RemoveIfStill(folderFd, name.c_str(), made);
}

// How often a stage name is drawn again when the one drawn is taken.
constexpr int kStagingTries = 16;

// Writes the file read through `fileFd` into `out`; 0, or the errno of the failure.
int CopyData(int fileFd, int out) noexcept {
  std::vector<char> buffer;
  off_t at = 0;
  for (;;) {
    ssize_t n = RetryOnEintr(
        [&] { return Calls().copyFileRange(fileFd, &at, out, nullptr, std::size_t{1} << 30, 0); });
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      // No copy inside the kernel between these two: through a buffer.
      try {
        buffer.resize(256 * 1024);
      } catch (...) {
        return ENOMEM;
      }
      n = RetryOnEintr([&] { return Calls().pread(fileFd, buffer.data(), buffer.size(), at); });
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = RetryOnEintr([&] {
          return Calls().write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
        });
        if (w < 0) return errno;
        done += w;
      }
      if (n > 0) at += n;
    }
    if (n < 0) return errno;
    if (n == 0) return 0;
  }
}

// Gives the copy `out` what the new text of a file is given before it takes a name: the
// file's owner and group (any failure refuses), its set-id and owner bits, then its ACL,
// extended attributes and the group's and others' bits together (CopyAccessAndAttributes),
// so that until then nobody but its owner can open it; then the file's modification time,
// and makes it durable. 0, or the errno of the step that failed.
int GiveCopyItsFile(int fileFd, const FileIdentity& file, int out) noexcept {
  struct stat made {};
  if (Calls().fstat(out, &made) != 0) return errno;
  if ((made.st_uid != file.owner || made.st_gid != file.group) &&
      Calls().fchown(out, file.owner, file.group) != 0) {
    return errno;
  }
  if (Calls().fchmod(out, file.mode & 07700) != 0) return errno;
  if (const int err = CopyAccessAndAttributes(fileFd, file.mode, out); err != 0) return err;
  const struct timespec times[2] = {{0, UTIME_OMIT}, file.modified};
  if (Calls().futimens(out, times) != 0) return errno;
  if (RetryOnEintr([&] { return Calls().fsync(out); }) != 0) return errno;
  return 0;
}

// A copy of the file read through `fileFd`, made under a stage name of its own beside it
// (created exclusively, never a name that was there); the name in `staging`. 0, or the
// errno of the step that failed, and then no copy is left.
int CopyTo(int folderFd, const std::string& stagingPrefix, std::string& staging, int fileFd,
           const FileIdentity& file) noexcept {
  UniqueFd out;
  try {
    for (int i = 0; i < kStagingTries && !out; ++i) {
      staging = UnlikelyName(stagingPrefix);
      out = UniqueFd(RetryOnEintr([&] {
        return Calls().openat(folderFd, staging.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      }));
      if (!out && errno != EEXIST) break;
    }
  } catch (...) {
    return ENOMEM;
  }
  if (!out) {
    const int err = errno;
    staging.clear();
    return err;
  }
  struct stat made {};
  int error = Calls().fstat(out.Get(), &made) == 0 ? 0 : errno;
  if (error == 0) error = CopyData(fileFd, out.Get());
  if (error == 0) error = GiveCopyItsFile(fileFd, file, out.Get());
  if (error == 0 && out.Close() != 0) error = errno;
  if (error != 0) {
    if (made.st_ino != 0) RemoveOwnStage(folderFd, staging, {made.st_dev, made.st_ino});
    staging.clear();
  }
  return error;
}

}  // namespace

std::optional<int> KeepBackup(int folderFd, const std::string& leaf, const std::string& backupLeaf,
                              const std::string& stagingPrefix, int fileFd,
                              const FileIdentity& file) noexcept {
  int error = 0;
  std::string staging;
  try {
    for (int i = 0; i < kStagingTries; ++i) {
      staging = UnlikelyName(stagingPrefix);
      error =
          Calls().linkat(folderFd, leaf.c_str(), folderFd, staging.c_str(), AT_SYMLINK_FOLLOW) == 0
              ? 0
              : errno;
      if (error != EEXIST) break;
    }
  } catch (...) {
    return ErrorCodeFromErrno(ENOMEM);
  }
  if (error == 0) {
    struct stat st {};
    if (Calls().fstatat(folderFd, staging.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
    } else if (st.st_dev != file.device || st.st_ino != file.inode) {
      // The name led to another file by now: the link made to it goes again.
      RemoveOwnStage(folderFd, staging, {st.st_dev, st.st_ino});
      return ErrorCodeFromErrno(EACCES);
    }
  } else if (LinksImpossible(error)) {
    error = CopyTo(folderFd, stagingPrefix, staging, fileFd, file);
    if (error != 0) return ErrorCodeFromErrno(error);
  } else {
    return ErrorCodeFromErrno(error);
  }
  if (error == 0 &&
      Calls().renameat(folderFd, staging.c_str(), folderFd, backupLeaf.c_str()) != 0) {
    error = errno;
  }
  if (error == 0) return std::nullopt;
  // A link or a copy this call made, still under its stage name.
  struct stat st {};
  if (Calls().fstatat(folderFd, staging.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_dev == file.device && st.st_ino == file.inode) {
    RemoveOwnStage(folderFd, staging, {st.st_dev, st.st_ino});
  }
  return ErrorCodeFromErrno(error);
}

}  // namespace ossel::platform
