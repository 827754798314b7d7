#include "platform/SpillFile.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/IoFailure.h"
#include "platform/Process.h"

namespace ossel::inline platform {
namespace {

// The folder of temporary files: $TMPDIR when set, else /tmp.
std::string TempFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

int MakeUnnamedFile() {
  const std::string folder = TempFolder();
  int fd;
  do {
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw IoFailureFromErrno(errno);
  std::string pattern = folder + "/ossel-batch-rows.XXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw IoFailureFromErrno(errno);
  (void)::unlink(pattern.c_str());
  return fd;
}

}  // namespace

SpillFile::~SpillFile() {
  if (fd_ >= 0) (void)::close(fd_);
}

void SpillFile::Append(const char* data, std::size_t size) {
  if (fd_ < 0) fd_ = MakeUnnamedFile();
  std::uint64_t at = size_;
  while (size != 0) {
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoFailureFromErrno(errno);
    }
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
    const ssize_t n = ::sendfile(fd, fd_, &at, chunk);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    size -= static_cast<std::uint64_t>(n);
  }
  if (size == 0) return 0;
  copyBuffer_.resize(64 * 1024);
  while (size != 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, copyBuffer_.size()));
    const ssize_t n = ::pread(fd_, copyBuffer_.data(), want, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoFailureFromErrno(errno);
    }
    if (n == 0) throw IoFailure(kErrorIoDevice);  // shorter than what was appended
    const int error = WriteAll(fd, copyBuffer_.data(), static_cast<std::size_t>(n));
    if (error != 0) return error;
    at += n;
    size -= static_cast<std::uint64_t>(n);
  }
  return 0;
}

void SpillFile::Clear() noexcept {
  if (fd_ >= 0 && size_ != 0) (void)::ftruncate(fd_, 0);
  size_ = 0;
}

}  // namespace ossel::inline platform
