// The stop signals and standard descriptors of a run; the contract is in Process.h.
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <exception>
#include <new>

#include "platform/SystemCalls.h"

namespace ossel::platform {
namespace {

using sys::Calls;

std::atomic<int> caught{0};

// EndQuietlyWhenMemoryRunsOut's message, status, and whether an allocation has failed.
const char* memoryMessage = nullptr;
int memoryStatus = 0;
std::atomic<bool> memoryRanOut{false};
std::terminate_handler previousTerminate = nullptr;

// An allocation found no memory: noted, then failed as it would have (std::bad_alloc).
void NoteNoMemory() {
  memoryRanOut.store(true, std::memory_order_relaxed);
  throw std::bad_alloc();
}

void TerminateForMemory() {
  if (memoryRanOut.load(std::memory_order_relaxed) && !std::current_exception()) {
    (void)!::write(2, memoryMessage, std::strlen(memoryMessage));
    ::_exit(memoryStatus);
  }
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void RecordStopSignal(int signal) {
  int none = 0;
  caught.compare_exchange_strong(none, signal);
}

}  // namespace

void CatchStopSignals() noexcept {
  struct sigaction action {};
  action.sa_handler = RecordStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns, and the run looks again
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    // A signal ignored from the start stays ignored (nohup, a background job of a shell);
    // SIGPIPE is caught all the same, so that a write to a closed pipe stops the run.
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN && signal != SIGPIPE) {
      continue;
    }
    (void)::sigaction(signal, &action, nullptr);
  }
}

void IgnoreFileSizeSignal() noexcept { (void)::signal(SIGXFSZ, SIG_IGN); }

void EndQuietlyWhenMemoryRunsOut(const char* message, int status) noexcept {
  memoryMessage = message;
  memoryStatus = status;
  std::set_new_handler(NoteNoMemory);
  previousTerminate = std::set_terminate(TerminateForMemory);
}

int CaughtStopSignal() noexcept { return caught.load(std::memory_order_relaxed); }

void EndBySignal(int signal) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  (void)::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  (void)::raise(signal);
  ::_exit(128 + signal);
}

unsigned OpenClosedStandardDescriptors() noexcept {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (Calls().fcntlFlags(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
    closed |= 1u << fd;
    // The lowest free descriptor is fd, since every lower one is open by now.
    const int opened = Calls().openat(AT_FDCWD, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (opened >= 0 && opened != fd) {
      (void)Calls().dup2(opened, fd);
      (void)sys::CloseFd(opened);
    }
  }
  return closed;
}

bool IsTerminal(int fd) noexcept { return Calls().isatty(fd) == 1; }

bool IsNullDevice(int fd) noexcept {
  // The null device is character device 1:3 on Linux, whatever its name.
  struct stat st {};
  return Calls().fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 &&
         minor(st.st_rdev) == 3;
}

bool IsPipeOrSocket(int fd) noexcept {
  struct stat st {};
  return Calls().fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool OutputGone(int fd) noexcept {
  pollfd poll{fd, 0, 0};
  return Calls().poll(&poll, 1, 0) == 1 && (poll.revents & (POLLERR | POLLHUP)) != 0;
}

namespace {

// WritableNow once a stop signal has been caught.
std::size_t WritableAfterStop(int fd, std::size_t size) noexcept {
  // A pipe with room takes a write of PIPE_BUF bytes at once, a file always.
  struct pollfd ready {
    fd, POLLOUT, 0
  };
  if (Calls().poll(&ready, 1, kStopGraceMilliseconds) != 1 || (ready.revents & POLLOUT) == 0) {
    return 0;
  }
  return std::min<std::size_t>(size, PIPE_BUF);
}

bool IsPipe(int fd) noexcept {
  struct stat st {};
  return Calls().fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// WritableNow to a pipe before a stop signal: waits until the pipe has room.
std::size_t PipeRoom(int fd, std::size_t size) noexcept {
  // A pipe is a ring of page-sized buffers: one read from partly and one written to partly
  // may hold less than a page each, and what a splice put in may end inside a page.
  constexpr long kSlackBytes = 4 * 4096;
  for (;;) {
    if (CaughtStopSignal() != 0) return WritableAfterStop(fd, size);
    pollfd ready{fd, POLLOUT, 0};
    const int polled = Calls().poll(&ready, 1, kPipeRoomPollMilliseconds);
    if (polled < 0 && errno != EINTR) return size;
    if (polled <= 0) continue;
    if ((ready.revents & POLLOUT) == 0) return size;  // the reader gone, or an error
    const int capacity = Calls().fcntlFlags(fd, F_GETPIPE_SZ, 0);
    int waiting = 0;
    if (capacity <= 0 || Calls().ioctl(fd, FIONREAD, &waiting) != 0) return size;
    const long room = std::max<long>(capacity - waiting - kSlackBytes, PIPE_BUF);
    return std::min(size, static_cast<std::size_t>(room));
  }
}

}  // namespace

std::size_t WritableNow(int fd, std::size_t size) noexcept {
  if (CaughtStopSignal() != 0) return WritableAfterStop(fd, size);
  return IsPipe(fd) ? PipeRoom(fd, size) : size;
}

int WriteAll(int fd, const char* data, std::size_t size) noexcept {
  while (size != 0) {
    const std::size_t chunk = WritableNow(fd, size);
    if (chunk == 0) return EINTR;
    // A write of the thread that takes the stop signals, blocked on a full pipe, gives way to
    // one; WritableNow decides then.
    const ssize_t n = sys::RetryOnEintr([&] { return Calls().write(fd, data, chunk); },
                                        [] { return CaughtStopSignal() != 0; });
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

long ReadSome(int fd, char* buffer, std::size_t size) noexcept {
  return sys::RetryOnEintr([&] { return Calls().read(fd, buffer, size); });
}

int OpenForReading(std::string_view name) {
  const std::string native(name);
  return sys::RetryOnEintr(
      [&] { return Calls().openat(AT_FDCWD, native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0); });
}

void CloseDescriptor(int fd) noexcept { (void)sys::CloseFd(fd); }

int ReadAll(int fd, std::string& into) {
  char buffer[64 * 1024];
  for (;;) {
    const long n = ReadSome(fd, buffer, sizeof buffer);
    if (n < 0) return errno;
    if (n == 0) return 0;
    into.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace ossel::platform
