// An unnamed temporary file for data held back that no longer fits in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace ossel::platform {

// The folder a spill file is made in: $TMPDIR when set, else /tmp.
[[nodiscard]] std::string SpillFolder();

// Bytes appended at its end and later copied out of it, in a file that no other program can
// see and that vanishes with its descriptor: O_TMPFILE in $TMPDIR (else /tmp), or where the
// file system cannot make one, a file made with mkstemp and deleted at once. The file is
// made on the first Append.
class SpillFile {
 public:
  SpillFile() = default;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  // Closes the file; never throws.
  ~SpillFile();

  // Appends `size` bytes. Throws IoFailure when the file cannot be made or written (112 for
  // a full disk).
  void Append(const char* data, std::size_t size);

  // Writes the `size` bytes from `offset` on (all appended before) to fd; returns 0, or the
  // errno of the write to fd that failed (EINTR where it would wait once a stop signal has
  // been caught, WritableNow). Throws IoFailure when the file cannot be read.
  [[nodiscard]] int CopyTo(int fd, std::uint64_t offset, std::uint64_t size);

  // Bytes appended since it was made or last cleared.
  [[nodiscard]] std::uint64_t Size() const noexcept { return size_; }

  // Empties the file, keeping it for the next Append; never throws.
  void Clear() noexcept;

 private:
  UniqueFd fd_;
  std::uint64_t size_ = 0;
  std::vector<char> copyBuffer_;  // for destinations sendfile cannot write
};

}  // namespace ossel::platform
