// The room of a pipe; the contract is in PipeRoom.h.
#include "platform/PipeRoom.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/Process.h"
#include "platform/SystemCalls.h"

namespace ossel::platform {

using sys::Calls;

bool IsPipe(int fd) noexcept {
  struct stat st {};
  return Calls().fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

std::size_t PipeRoom(int fd, std::size_t size) noexcept {
  // A pipe is a ring of page-sized buffers: one read from partly and one written to partly
  // may hold less than a page each, and what a splice put in may end inside a page.
  constexpr long kSlackBytes = 4 * 4096;
  for (;;) {
    if (CaughtStopSignal() != 0) return size;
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

}  // namespace ossel::platform
