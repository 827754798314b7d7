/*
 * Keeps escaped bytes with marks at byte offsets, and replays both into the output in the order
 * they arrived. Escapers are cached by the address of their encoding.
 */
#include "cli/EscapedRows.h"

#include <algorithm>
#include <utility>

namespace ossel::cli {

void EscapedRows::Replay(HeldOutput& out) {
  std::size_t from = 0;
  for (const Mark& mark : marks_) {
    // With marks at 0 and 10 and 25 bytes used, bytes 0 to 9 go out between the marks and 10 to 24
    // after the loop.
    out.Append(std::string_view(data_.get() + from, mark.at - from));
    from = mark.at;
    if (mark.kind == Mark::kBelong) {
      out.BelongTo(mark.file);
    } else {
      out.Resolve(mark.file, mark.kind == Mark::kKeep);
    }
  }
  out.Append(std::string_view(data_.get() + from, used_ - from));
  Clear();
}

void EscapedRows::Grow(std::size_t needed) {
  // Doubling keeps repeated small appends from copying the whole store each time.
  const std::size_t capacity = std::max(needed, std::max<std::size_t>(capacity_ * 2, 64 * 1024));
  std::unique_ptr<char[]> data(new char[capacity]);  // not zeroed: only used_ bytes are read
  if (used_ != 0) std::memcpy(data.get(), data_.get(), used_);
  data_ = std::move(data);
  capacity_ = capacity;
}

const TerminalEscape& Escapers::For(const ossel::platform::Encoding& encoding) {
  if (&encoding == lastEncoding_) return *lastEscaper_;
  std::unique_ptr<TerminalEscape>& escaper = escapers_[&encoding];
  if (!escaper) escaper = std::make_unique<TerminalEscape>(encoding);
  lastEncoding_ = &encoding;
  // Stays valid as the map grows, since entries are never removed.
  lastEscaper_ = escaper.get();
  return *escaper;
}

}  // namespace ossel::cli
