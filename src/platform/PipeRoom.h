// Writing to a pipe without waiting past a stop signal: how much a write may be given.
#pragma once

#include <cstddef>

namespace ossel::platform {

// Whether fd is a pipe (a FIFO), whose reader may leave it full.
[[nodiscard]] bool IsPipe(int fd) noexcept;

// How many of `size` bytes (size > 0) a write to the pipe fd takes without waiting, for a
// thread that cannot take the stop signals itself and must not stay blocked on a reader
// that does not read: waits, polling, until the pipe has room, its reader has gone (then
// `size`, for the write to find it gone), or a stop signal has been caught (then `size`:
// WriteAll and SpillFile::CopyTo write only what the pipe takes at once from then on).
// The room is what the pipe holds less what waits in it, less a few pages that partly
// filled buffers may take, and at least PIPE_BUF, which a pipe that has room takes whole.
// When the pipe cannot be asked (not a pipe), `size`. Never throws.
[[nodiscard]] std::size_t PipeRoom(int fd, std::size_t size) noexcept;

// How long PipeRoom waits at a time before it looks for a stop signal again.
inline constexpr int kPipeRoomPollMilliseconds = 50;

}  // namespace ossel::platform
