// libFuzzer target: platform::LineReader against a plain model of the line format.
//
// The input is two control bytes and the source's bytes:
//   byte 0  the reader's buffer size (0..63; 0 asks for the smallest, 1), so most
//           lines are longer than the buffer and cross one or more refills;
//   byte 1  how the source hands out its bytes and how the lines are taken:
//           bits 0-2 pick a read-size pattern (each Read returns fewer bytes than
//           asked, down to 1, as a pipe or a slow disk may), bits 3-4 pick
//           the string form, the view form or both in turn, bit 5 makes the
//           source throw IoFailure once it has handed out every byte instead of
//           reporting the end, bits 6-7 take lines in blocks as well:
//           BufferedLines must then be the next whole lines with their line ends
//           as read, and SkipLines of all of them (1), of the first (2) or of
//           both in turn (3) must go on as reading them would.
// Any difference from the model, or a line after the end, aborts (a crash for
// libFuzzer). With the throwing source, the lines read before the failure must be
// the model's first lines, each of them ended by a line feed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IoFailure.h"
#include "platform/LineReader.h"

namespace {

using ossel::platform::ByteSource;
using ossel::platform::IoFailure;
using ossel::platform::LineReader;

// The bytes of each line that a line feed ends, line end included.
std::vector<std::string> ModelEndedLines(std::string_view bytes) {
  std::vector<std::string> raw;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    raw.emplace_back(bytes.substr(start, i + 1 - start));
    start = i + 1;
  }
  return raw;
}

// The line format, written as plainly as possible.
std::vector<std::string> ModelLines(std::string_view bytes) {
  if (!bytes.empty() && bytes.back() == '\x1A') bytes.remove_suffix(1);
  std::vector<std::string> lines;
  if (bytes.empty()) return {std::string()};
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    std::string line(bytes.substr(start, i - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = i + 1;
  }
  if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
  return lines;
}

class ChoppySource final : public ByteSource {
 public:
  ChoppySource(std::string_view bytes, unsigned pattern, bool throwAtEnd)
      : bytes_(bytes), pattern_(pattern), throwAtEnd_(throwAtEnd) {}

  std::size_t Read(char* buffer, std::size_t size) override {
    // Asked for nothing, a source has to answer 0, which means the end: the
    // reader must never ask so.
    if (size == 0) std::abort();
    const std::size_t left = bytes_.size() - at_;
    if (left == 0) {
      if (throwAtEnd_) throw IoFailure(1117);
      return 0;
    }
    std::size_t n = size;
    switch (pattern_) {
      case 0:
        break;  // all that is asked
      case 1:
        n = 1;
        break;  // one byte at a time
      case 2:
        n = calls_ % 3 + 1;
        break;  // 1, 2, 3, 1, ...
      case 3:
        n = calls_ % 2 == 0 ? size : 1;
        break;  // full, 1, full, 1, ...
      case 4:
        n = size > 1 ? size - 1 : 1;
        break;  // one short
      case 5:
        n = (calls_ * 7) % 13 + 1;
        break;
      default:
        n = size / 2 + 1;
        break;
    }
    ++calls_;
    if (n > size) n = size;
    if (n > left) n = left;
    for (std::size_t i = 0; i < n; ++i) buffer[i] = bytes_[at_ + i];
    at_ += n;
    return n;
  }

 private:
  std::string_view bytes_;
  unsigned pattern_;
  bool throwAtEnd_;
  std::size_t at_ = 0;
  std::size_t calls_ = 0;
};

[[noreturn]] void Mismatch(const char* what, std::size_t index) {
  std::fprintf(stderr, "MISMATCH: %s at line %zu\n", what, index);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t bufferSize = data[0] % 64;
  const unsigned pattern = data[1] & 7u;
  const unsigned form = (data[1] >> 3) & 3u;
  const bool throwAtEnd = (data[1] & 0x20u) != 0;
  const unsigned blocks = (data[1] >> 6) & 3u;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  const std::vector<std::string> expected = ModelLines(bytes);
  const std::vector<std::string> ended = ModelEndedLines(bytes);
  ChoppySource source(bytes, pattern, throwAtEnd);
  LineReader reader(source, bufferSize);

  std::vector<std::string> got;
  bool failed = false;
  std::size_t blockTurn = 0;
  try {
    for (std::size_t i = 0;; ++i) {
      if (blocks != 0) {
        const std::string_view block = reader.BufferedLines();
        if (!block.empty()) {
          if (block.back() != '\n')
            Mismatch("a block that does not end with a line feed", got.size());
          // The block must be the next whole lines, as read.
          std::vector<std::size_t> ends;
          std::size_t at = 0;
          while (at < block.size()) {
            const std::size_t k = got.size() + ends.size();
            if (k >= ended.size()) Mismatch("a block beyond the last line end", k);
            if (block.substr(at, ended[k].size()) != ended[k]) Mismatch("block differs", k);
            at += ended[k].size();
            ends.push_back(at);
          }
          const bool all = blocks == 1 || (blocks == 3 && blockTurn++ % 2 == 0);
          const std::size_t take = all ? ends.size() : 1;
          reader.SkipLines(ends[take - 1]);
          for (std::size_t k = 0; k < take; ++k) got.push_back(expected[got.size()]);
          continue;
        }
      }
      const bool asView = form == 1 || (form >= 2 && i % 2 == 1);
      bool more;
      if (asView) {
        std::string_view line = "sentinel";
        more = reader.ReadLine(line);
        if (!more && !line.empty()) Mismatch("non-empty view at the end", i);
        if (more) got.emplace_back(line);
      } else {
        std::string line = "sentinel";
        more = reader.ReadLine(line);
        if (!more && !line.empty()) Mismatch("non-empty string at the end", i);
        if (more) got.push_back(line);
      }
      if (!more) break;
      if (got.size() > expected.size()) Mismatch("more lines than the model", i);
    }
  } catch (const IoFailure&) {
    failed = true;
  }

  if (failed) {
    if (!throwAtEnd) Mismatch("failure from a source that did not fail", got.size());
    // Only lines ended by a line feed can have been given before the failure.
    if (got.size() > expected.size()) Mismatch("more lines than the model", got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i] != expected[i]) Mismatch("line differs (before the failure)", i);
    }
    return 0;
  }
  if (throwAtEnd) Mismatch("the source's failure was lost", got.size());
  if (got.size() != expected.size()) Mismatch("line count differs", got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != expected[i]) Mismatch("line differs", i);
  }
  // The end stays the end.
  if (!reader.BufferedLines().empty()) Mismatch("a block after the end", got.size());
  std::string again = "x";
  if (reader.ReadLine(again) || !again.empty()) Mismatch("a line after the end", got.size());
  return 0;
}
