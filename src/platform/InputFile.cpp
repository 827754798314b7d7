// A file of the run read line by line, under its shared lock; the contract is in InputFile.h.
#include "platform/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "platform/IoFailure.h"
#include "platform/SystemCalls.h"

namespace ossel::platform {

using sys::Calls;

std::size_t InputFile::Source::Read(char* buffer, std::size_t size) {
  if (scannedWhole) {
    // The scan read the whole file in one block: the lines come from it, with no read.
    const std::size_t n = std::min(size, scanned.size());
    if (n != 0) std::memcpy(buffer, scanned.data(), n);
    scanned.remove_prefix(n);
    return n;
  }
  const ssize_t got = sys::RetryOnEintr([&] { return Calls().read(fd.Get(), buffer, size); });
  if (got < 0) throw IoFailureFromErrno(errno);
  return static_cast<std::size_t>(got);
}

namespace {

// The file at the last component of `location`, a link not followed. Throws IoFailure:
// 5 for anything but a regular file, others by the errno table.
FoundFile FoundAt(const FileLocation& location) {
  FoundFile found;
  found.handle = UniqueFd(
      OpenAt(location.FolderFd(), location.Leaf().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!found.handle) throw IoFailureFromErrno(errno);
  struct stat st {};
  if (Calls().fstat(found.handle.Get(), &st) != 0) throw IoFailureFromErrno(errno);
  if (!S_ISREG(st.st_mode)) throw IoFailure(kErrorAccessDenied);
  found.leadsTo = NameLeadsTo::kFile;
  found.id = {st.st_dev, st.st_ino};
  return found;
}

// The file found, opened for reading through its O_PATH descriptor. Where /proc is
// missing, the name is opened once more, a link not followed; O_NONBLOCK then keeps a FIFO
// put there meanwhile from making the open hang, and the caller's look at what was opened
// tells it from the file found. O_NONBLOCK changes nothing for the regular file read (it
// is left on). Throws IoFailure by the errno table.
UniqueFd OpenForReading(const FileLocation& location, const FoundFile& found) {
  constexpr int kFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  const std::string self = "/proc/self/fd/" + std::to_string(found.handle.Get());
  UniqueFd fd(OpenAt(AT_FDCWD, self.c_str(), kFlags));
  if (!fd && errno == ENOENT) {
    fd = UniqueFd(OpenAt(location.FolderFd(), location.Leaf().c_str(), kFlags | O_NOFOLLOW));
  }
  if (!fd) throw IoFailureFromErrno(errno);
  return fd;
}

// How close to the present a file's change time must lie for a change made from now on
// to leave it as it is: the file system's timestamp granularity and one tick of the
// kernel's coarse clock. A change time with no digits below 10 ms comes from a file
// system of whole seconds (ext3, ext4 with 128-byte inodes) or coarser (FAT: 2 s);
// any other from one of fine times, which the kernel still stamps from its coarse clock.
std::int64_t RacyWindowNanoseconds(const struct timespec& changed) noexcept {
  constexpr std::int64_t kCoarseTick = 20'000'000;
  return changed.tv_nsec % 10'000'000 == 0 ? 2'000'000'000 + kCoarseTick : kCoarseTick;
}

std::int64_t Nanoseconds(const struct timespec& t) noexcept {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// How long to wait until a change of the file from now on must change its change time
// (git's "racily clean" rule): 0 when it already must, because the time lies further in
// the past than RacyWindowNanoseconds (or so far ahead that a change made now sets an
// earlier one).
std::int64_t RacyWaitNanoseconds(const struct timespec& changed) noexcept {
  struct timespec now {};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t window = RacyWindowNanoseconds(changed);
  const std::int64_t ahead = Nanoseconds(changed) + window - Nanoseconds(now);
  return ahead > 0 && ahead <= 2 * window ? ahead : 0;
}

// How many times a file is looked at again while its change time stays racy.
constexpr int kRacyLooks = 3;

}  // namespace

InputFile::InputFile(const FileLocation& location) : InputFile(location, FoundAt(location)) {}

InputFile::InputFile(const FileLocation& location, FoundFile found) : reader_(source_) {
  assert(found.leadsTo == NameLeadsTo::kFile && found.handle && "a regular file found");
  UniqueFd fd = OpenForReading(location, found);
  if (const int code = LockWhole(fd.Get(), F_RDLCK); code != 0) throw IoFailure(code);
  if (const int code = FlockShared(fd.Get()); code != 0) throw IoFailure(code);
  identity_ = SettledIdentity(fd.Get(), found.id);
  sizeAtOpen_ = identity_.size;
  // Read-ahead advice pays only on a large file; on a small one it is one more call.
  if (sizeAtOpen_ >= kSequentialAdviceSize) {
    (void)Calls().fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  source_.fd = std::move(fd);
}

// Taken under the locks, before the first byte is read: what the run reads is this file as
// it was then. A file changed so lately that a change from now on could leave its size
// and times as they are (the check before its replacement would then miss it) is looked
// at again once that can no longer be so; a file that keeps changing so is in use by
// another program (32).
FileIdentity InputFile::SettledIdentity(int fd, FileId found) {
  for (int look = 0;; ++look) {
    const auto identity = IdentityOf(fd);
    if (!identity) throw IoFailureFromErrno(errno);
    if (!S_ISREG(identity->mode) || identity->device != found.device ||
        identity->inode != found.inode) {
      throw IoFailure(kErrorAccessDenied);
    }
    const std::int64_t wait = RacyWaitNanoseconds(identity->changed);
    if (wait == 0) return *identity;
    if (look == kRacyLooks) throw IoFailure(kErrorSharingViolation);
    std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
  }
}

void InputFile::ScanFromStart(std::span<char> buffer,
                              const std::function<bool(std::string_view)>& block) {
  off_t at = 0;
  for (;;) {
    const ssize_t got = sys::RetryOnEintr(
        [&] { return Calls().pread(source_.fd.Get(), buffer.data(), buffer.size(), at); });
    if (got < 0) throw IoFailureFromErrno(errno);
    if (at == 0 && static_cast<std::size_t>(got) < buffer.size() && got >= sizeAtOpen_) {
      // The whole file, as it was at its open, in the first block.
      source_.scanned = std::string_view(buffer.data(), static_cast<std::size_t>(got));
      source_.scannedWhole = true;
    }
    if (got == 0) return;
    at += got;
    if (!block(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return;
    // A short read past the size the file had at its open is its end; no further call
    // needs to say so.
    if (static_cast<std::size_t>(got) < buffer.size() && at >= sizeAtOpen_) return;
  }
}

Writability InputFile::WritableForRunner() const {
  if (!writable_) writable_ = CheckWritable(Fd(), identity_);
  return *writable_;
}

void InputFile::EndReading() noexcept {
  reader_.Release();
  source_.scanned = {};
}

void InputFile::Close() {
  if (source_.fd.Close() != 0) throw IoFailureFromErrno(errno);
}

}  // namespace ossel::platform
