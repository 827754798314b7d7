// The unnamed file of bytes held back; the contract is in SpillFile.h.
#include "platform/SpillFile.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/IoFailure.h"
#include "platform/Process.h"
#include "platform/SystemCalls.h"

namespace ossel::platform {

std::string SpillFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

namespace {

using sys::Calls;
using sys::RetryOnEintr;

UniqueFd MakeUnnamedFile() {
  const std::string folder = SpillFolder();
  UniqueFd fd(RetryOnEintr([&] {
    return Calls().openat(AT_FDCWD, folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  }));
  if (fd) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw IoFailureFromErrno(errno);
  std::string pattern = folder + "/ossel-batch-rows.XXXXXX";
  fd = UniqueFd(Calls().mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) throw IoFailureFromErrno(errno);
  (void)Calls().unlinkat(AT_FDCWD, pattern.c_str(), 0);
  return fd;
}

}  // namespace

SpillFile::~SpillFile() = default;

void SpillFile::Append(const char* data, std::size_t size) {
  if (!fd_) fd_ = MakeUnnamedFile();
  std::uint64_t at = size_;
  while (size != 0) {
    const ssize_t n =
        RetryOnEintr([&] { return Calls().pwrite(fd_.Get(), data, size, static_cast<off_t>(at)); });
    if (n < 0) throw IoFailureFromErrno(errno);
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  size_ = at;
}

int SpillFile::CopyTo(int fd, std::uint64_t offset, std::uint64_t size) {
  // sendfile copies inside the kernel; it refuses some destinations (one opened with
  // O_APPEND, for one), and its failure does not tell which side failed, so the rest goes
  // through a buffer then.
  auto at = static_cast<off_t>(offset);
  while (size != 0) {
    const std::size_t chunk =
        WritableNow(fd, static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 30)));
    if (chunk == 0) return EINTR;
    const ssize_t n = RetryOnEintr([&] { return Calls().sendfile(fd, fd_.Get(), &at, chunk); },
                                   [] { return CaughtStopSignal() != 0; });
    if (n < 0 && errno == EINTR) continue;  // gave way to a stop signal: WritableNow decides
    if (n <= 0) break;
    size -= static_cast<std::uint64_t>(n);
  }
  if (size == 0) return 0;
  copyBuffer_.resize(64 * 1024);
  while (size != 0) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, copyBuffer_.size()));
    const ssize_t n =
        RetryOnEintr([&] { return Calls().pread(fd_.Get(), copyBuffer_.data(), want, at); });
    if (n < 0) throw IoFailureFromErrno(errno);
    if (n == 0) throw IoFailure(kErrorIoDevice);  // shorter than what was appended
    const int error = WriteAll(fd, copyBuffer_.data(), static_cast<std::size_t>(n));
    if (error != 0) return error;
    at += n;
    size -= static_cast<std::uint64_t>(n);
  }
  return 0;
}

void SpillFile::Clear() noexcept {
  if (fd_ && size_ != 0) (void)Calls().ftruncate(fd_.Get(), 0);
  size_ = 0;
}

}  // namespace ossel::platform
