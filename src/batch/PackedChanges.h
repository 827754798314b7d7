// Changed lines packed one after the other, the way a large file's blocks hand theirs to
// the observer: for each line, the sizes of its two texts (two std::size_t, in the
// machine's byte order, at any alignment), then the line as read, then the line after the
// rules. They are packed in chunks of memory of kPackedChunkBytes, which the observer may
// take over whole in exchange for another one.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace ossel {

// The bytes of a chunk of packed lines; only a line that does not fit in one alone gets a
// larger chunk of its own.
inline constexpr std::size_t kPackedChunkBytes = 128 * 1024;

// The bytes in front of each packed line's texts.
inline constexpr std::size_t kPackedChangeHeader = 2 * sizeof(std::size_t);

// The bytes one line takes packed.
[[nodiscard]] constexpr std::size_t PackedChangeSize(std::size_t before, std::size_t after) noexcept {
  return kPackedChangeHeader + before + after;
}

// Packs one changed line at `to`, which has room for PackedChangeSize of it; returns the end.
inline char* PackChange(char* to, std::string_view before, std::string_view after) noexcept {
  const std::size_t sizes[2] = {before.size(), after.size()};
  std::memcpy(to, sizes, sizeof sizes);
  to += sizeof sizes;
  if (!before.empty()) std::memcpy(to, before.data(), before.size());
  to += before.size();
  if (!after.empty()) std::memcpy(to, after.data(), after.size());
  return to + after.size();
}

// The packed line at the start of `packed` (which holds it whole): its two texts, and the
// bytes it takes.
struct PackedChange {
  std::string_view before;
  std::string_view after;
  std::size_t size;
};
[[nodiscard]] inline PackedChange UnpackChange(std::string_view packed) noexcept {
  std::size_t sizes[2];
  std::memcpy(sizes, packed.data(), sizeof sizes);
  const char* const texts = packed.data() + sizeof sizes;
  return {std::string_view(texts, sizes[0]), std::string_view(texts + sizes[0], sizes[1]),
          PackedChangeSize(sizes[0], sizes[1])};
}

// Calls f(before, after) for each line packed in `packed`, in order.
template <class F>
void ForEachPackedChange(std::string_view packed, F&& f) {
  while (!packed.empty()) {
    const PackedChange change = UnpackChange(packed);
    f(change.before, change.after);
    packed.remove_prefix(change.size);
  }
}

// A chunk of packed lines: `used` bytes of lines in `data`, which holds `capacity` bytes
// (none when it is null), not zeroed.
struct PackedChunk {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t used = 0;

  [[nodiscard]] std::string_view View() const noexcept { return {data.get(), used}; }
};

}  // namespace ossel
