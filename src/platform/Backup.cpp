// Keeping a file's old text under a backup name; the contract is in Backup.h.
#include "platform/Backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/IoFailure.h"
#include "platform/SystemCalls.h"
#include "platform/UniqueFd.h"

namespace ossel::inline platform {
namespace {

using sys::Calls;
using sys::RetryOnEintr;

// Whether a link failed only because links cannot be made here.
[[nodiscard]] bool LinksImpossible(int error) noexcept {
  return error == EPERM || error == EMLINK || error == EXDEV || error == EOPNOTSUPP ||
         error == ENOSYS;
}

// A copy of the file read through `fileFd` at `stagingLeaf`; 0, or the errno of the step
// that failed.
int CopyTo(int folderFd, const std::string& stagingLeaf, int fileFd,
           const FileIdentity& file) noexcept {
  UniqueFd out(RetryOnEintr([&] {
    return Calls().openat(folderFd, stagingLeaf.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  }));
  if (!out) return errno;
  std::vector<char> buffer;
  off_t at = 0;
  for (;;) {
    ssize_t n = RetryOnEintr([&] {
      return Calls().copyFileRange(fileFd, &at, out.Get(), nullptr, std::size_t{1} << 30, 0);
    });
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      // No copy inside the kernel between these two: through a buffer.
      buffer.resize(256 * 1024);
      n = RetryOnEintr([&] { return Calls().pread(fileFd, buffer.data(), buffer.size(), at); });
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = RetryOnEintr([&] {
          return Calls().write(out.Get(), buffer.data() + done, static_cast<std::size_t>(n - done));
        });
        if (w < 0) return errno;
        done += w;
      }
      if (n > 0) at += n;
    }
    if (n < 0) return errno;
    if (n == 0) break;
  }
  if (Calls().fchown(out.Get(), file.owner, file.group) != 0 && errno != EPERM) return errno;
  if (Calls().fchmod(out.Get(), file.mode & 07777) != 0) return errno;
  const struct timespec times[2] = {{0, UTIME_OMIT}, file.modified};
  if (Calls().futimens(out.Get(), times) != 0) return errno;
  if (RetryOnEintr([&] { return Calls().fsync(out.Get()); }) != 0) return errno;
  if (out.Close() != 0) return errno;
  return 0;
}

}  // namespace

std::optional<int> KeepBackup(int folderFd, const std::string& leaf, const std::string& backupLeaf,
                              const std::string& stagingLeaf, int fileFd,
                              const FileIdentity& file) noexcept {
  // A leftover of an earlier backup that did not finish.
  (void)Calls().unlinkat(folderFd, stagingLeaf.c_str(), 0);
  int error = 0;
  if (Calls().linkat(folderFd, leaf.c_str(), folderFd, stagingLeaf.c_str(), AT_SYMLINK_FOLLOW) ==
      0) {
    struct stat st {};
    if (Calls().fstatat(folderFd, stagingLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
    } else if (st.st_dev != file.device || st.st_ino != file.inode) {
      error = EACCES;  // the name led to another file by now
    }
  } else if (LinksImpossible(errno)) {
    error = CopyTo(folderFd, stagingLeaf, fileFd, file);
  } else {
    error = errno;
  }
  if (error == 0 &&
      Calls().renameat(folderFd, stagingLeaf.c_str(), folderFd, backupLeaf.c_str()) != 0) {
    error = errno;
  }
  if (error == 0) return std::nullopt;
  (void)Calls().unlinkat(folderFd, stagingLeaf.c_str(), 0);
  return ErrorCodeFromErrno(error);
}

}  // namespace ossel::inline platform
