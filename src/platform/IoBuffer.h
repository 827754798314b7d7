// The buffers files are read into and written from.
//
// A buffer starts at a multiple of kIoBufferAlignment: the kernel copies to and
// from the page cache several times slower when the user buffer is not aligned
// like the page. Pure memory, no system call.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace ossel::inline platform {

// Size of the read buffer of InputFile and of each write buffer of FileWriter.
inline constexpr std::size_t kIoBufferSize = 256 * 1024;
// Where the I/O buffers start.
inline constexpr std::size_t kIoBufferAlignment = 4096;

// A buffer of chars starting at a multiple of kIoBufferAlignment.
struct IoBufferDelete {
  void operator()(char* p) const noexcept {
    ::operator delete[](p, std::align_val_t{kIoBufferAlignment});
  }
};
using IoBuffer = std::unique_ptr<char[], IoBufferDelete>;

// A new aligned buffer of `size` bytes (at least 1); throws std::bad_alloc.
[[nodiscard]] inline IoBuffer MakeIoBuffer(std::size_t size) {
  return IoBuffer(new (std::align_val_t{kIoBufferAlignment}) char[size == 0 ? 1 : size]);
}

}  // namespace ossel::inline platform
