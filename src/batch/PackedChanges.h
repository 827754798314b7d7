// Changed lines packed one after the other, the way a large file's blocks hand theirs to
// the observer: for each line, its number and the sizes of its two texts (a std::uint64_t
// and two std::size_t, in the machine's byte order, at any alignment), then the line as
// read, then the line after the rules. The number counts from a base the packer and the
// reader agree on (a block's lines count from 1 at its first line). They are packed in
// chunks of memory of kPackedChunkBytes, which the observer may take over whole in
// exchange for another one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace ossel {

// The bytes of a chunk of packed lines; only a line that does not fit in one alone gets a
// larger chunk of its own.
inline constexpr std::size_t kPackedChunkBytes = 128 * 1024;

// The bytes in front of each packed line's texts.
inline constexpr std::size_t kPackedChangeHeader = sizeof(std::uint64_t) + 2 * sizeof(std::size_t);

// The bytes one line takes packed.
[[nodiscard]] constexpr std::size_t PackedChangeSize(std::size_t before,
                                                     std::size_t after) noexcept {
  return kPackedChangeHeader + before + after;
}

// Packs changed line number `line` at `to`, which has room for PackedChangeSize of it;
// returns the end.
inline char* PackChange(char* to, std::uint64_t line, std::string_view before,
                        std::string_view after) noexcept {
  std::memcpy(to, &line, sizeof line);
  to += sizeof line;
  const std::size_t sizes[2] = {before.size(), after.size()};
  std::memcpy(to, sizes, sizeof sizes);
  to += sizeof sizes;
  if (!before.empty()) std::memcpy(to, before.data(), before.size());
  to += before.size();
  if (!after.empty()) std::memcpy(to, after.data(), after.size());
  return to + after.size();
}

// The packed line at the start of `packed` (which holds it whole): its two texts, the
// bytes it takes and its number as packed.
struct PackedChange {
  std::string_view before;
  std::string_view after;
  std::size_t size;
  std::uint64_t line;
};
[[nodiscard]] inline PackedChange UnpackChange(std::string_view packed) noexcept {
  std::uint64_t line;
  std::memcpy(&line, packed.data(), sizeof line);
  std::size_t sizes[2];
  std::memcpy(sizes, packed.data() + sizeof line, sizeof sizes);
  const char* const texts = packed.data() + kPackedChangeHeader;
  return {std::string_view(texts, sizes[0]), std::string_view(texts + sizes[0], sizes[1]),
          PackedChangeSize(sizes[0], sizes[1]), line};
}

// Calls f(line, before, after) for each line packed in `packed`, in order, `line` its
// number as packed.
template <class F>
void ForEachPackedChange(std::string_view packed, F&& f) {
  while (!packed.empty()) {
    const PackedChange change = UnpackChange(packed);
    f(change.line, change.before, change.after);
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
