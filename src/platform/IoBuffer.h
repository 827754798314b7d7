// The buffers files are read into and written from.
//
// A buffer starts at a multiple of kIoBufferAlignment: the kernel copies to and
// from the page cache several times slower when the user buffer is not aligned
// like the page. Buffers of kIoBufferSize go back to a small pool of the
// process when dropped, and MakeIoBuffer takes them from there first, so that a
// run over many small files does not map and unmap fresh buffers for each of
// them. Pure memory, no system call.
#pragma once

#include <cstddef>
#include <memory>

namespace ossel::platform {

// Size of the read buffer of InputFile and of each write buffer of FileWriter.
inline constexpr std::size_t kIoBufferSize = 256 * 1024;
// Where the I/O buffers start.
inline constexpr std::size_t kIoBufferAlignment = 4096;

// A buffer of chars starting at a multiple of kIoBufferAlignment.
struct IoBufferDelete {
  std::size_t size = 0;
  void operator()(char* p) const noexcept;
};
using IoBuffer = std::unique_ptr<char[], IoBufferDelete>;

// An aligned buffer of `size` bytes (at least 1), its old content undefined;
// throws std::bad_alloc. Thread-safe.
[[nodiscard]] IoBuffer MakeIoBuffer(std::size_t size);

}  // namespace ossel::platform
