// The process's side of a command-line run: the signals that stop it, its standard
// descriptors, and writing to them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ossel::platform {

// Catches SIGINT, SIGTERM, SIGHUP and SIGPIPE from now on; the handler only records the
// signal (the first one caught is kept), so that the run can stop between two system calls.
// Every other thread of the program is started with these signals blocked
// (RunThreads.h), so they are taken by the thread that called this, and a call of that
// thread's that waits is the one they interrupt.
// System calls are not restarted after the handler. SIGINT, SIGTERM and SIGHUP stay
// ignored when they were ignored when the program started. Never throws.
void CatchStopSignals() noexcept;

// The first stop signal caught so far, 0 for none. Async-signal-safe.
[[nodiscard]] int CaughtStopSignal() noexcept;

// Ignores SIGXFSZ, so that a write beyond the file-size limit (ulimit -f) fails with EFBIG
// and is that file's failure instead of ending the process. Never throws.
void IgnoreFileSizeSignal() noexcept;

// Makes a failure that the program cannot raise as an exception, because even the
// exception finds no memory, end the process with `message` (a line for standard error,
// which must stay valid) and status `status` instead of an abort; other reasons to
// terminate end the process as they would. Never throws.
void EndQuietlyWhenMemoryRunsOut(const char* message, int status) noexcept;

// Ends the process by `signal` with its default action, so that its parent sees it ended by
// that signal (a shell reports 128 + its number); falls back to _exit(128 + signal).
[[noreturn]] void EndBySignal(int signal) noexcept;

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
// program opens later takes its place; returns the closed ones as bits (1 << fd).
unsigned OpenClosedStandardDescriptors() noexcept;

// Whether fd is a terminal.
[[nodiscard]] bool IsTerminal(int fd) noexcept;

// Whether fd is the null device (/dev/null): an output that keeps nothing written to it.
[[nodiscard]] bool IsNullDevice(int fd) noexcept;

// Whether fd is a pipe or a socket: an output whose reader can go.
[[nodiscard]] bool IsPipeOrSocket(int fd) noexcept;

// Whether fd, a pipe or socket (IsPipeOrSocket), has lost its reading end (no reader is
// left); false whenever it cannot be told. One poll; does not block.
[[nodiscard]] bool OutputGone(int fd) noexcept;

// How many of `size` bytes (size > 0) a write to fd may be given, so that no thread, even one
// that cannot take the stop signals, stays blocked past a stop on a reader that does not read:
// - before a stop signal has been caught: all of them, except to a pipe (a FIFO), which is
//   given what it takes without waiting, once it has room (polled every
//   kPipeRoomPollMilliseconds, looking for a stop signal in between), or all of them where
//   its reader has gone (for the write to find it gone) or it cannot be asked. A pipe's room
//   is what it holds less what waits in it, less a few pages that partly filled buffers may
//   take, and at least PIPE_BUF, which a pipe that has room takes whole;
// - after one: what fd takes without waiting (up to PIPE_BUF bytes) once it has room, which
//   it is given kStopGraceMilliseconds to make (a reader that reads on gets the rows, one
//   that does not holds nothing up), and 0 where it made none (or a further signal came).
[[nodiscard]] std::size_t WritableNow(int fd, std::size_t size) noexcept;
inline constexpr int kPipeRoomPollMilliseconds = 50;
inline constexpr int kStopGraceMilliseconds = 250;

// Writes all `size` bytes to fd (short writes continued, EINTR retried); returns 0, or the
// errno of the write that failed (EPIPE once the reader has gone). Each write is given what
// WritableNow allows; once a stop signal has been caught it returns EINTR where that is
// nothing: rows of files that took their places while the run came to its stop still go
// out, a reader that does not read holds nothing up.
[[nodiscard]] int WriteAll(int fd, const char* data, std::size_t size) noexcept;

// Reads up to `size` bytes from fd into `buffer` (EINTR retried); returns how many, 0 at
// the end, or -1 with errno set.
[[nodiscard]] long ReadSome(int fd, char* buffer, std::size_t size) noexcept;

// Opens the file `name` (any kind a program reads from: a file, a FIFO, a device) for
// reading; returns its descriptor, or -1 with errno set. Throws std::bad_alloc.
[[nodiscard]] int OpenForReading(std::string_view name);

// Closes a descriptor of OpenForReading; never throws.
void CloseDescriptor(int fd) noexcept;

// Appends everything fd gives until its end to `into`; returns 0, or the errno of the read
// that failed. Throws std::bad_alloc.
[[nodiscard]] int ReadAll(int fd, std::string& into);

}  // namespace ossel::platform
