// What the row pipeline of ossel-batch escapes a batch into: the escaper of each encoding,
// and the escaped rows it keeps aside until their turn in the output comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "cli/HeldOutput.h"
#include "cli/TerminalEscape.h"
#include "platform/CodePage.h"

namespace ossel::cli {

// Escaped rows kept aside until they may go into the output in their turn: their bytes,
// and where among them a file's rows begin and where a file's outcome comes. Has HeldOutput's
// Room, Commit, Append, BelongTo and Resolve, growing as needed; Replay hands it all to
// the output.
class EscapedRows {
 public:
  static constexpr std::size_t kCapacity = HeldOutput::kCapacity;

  char* Room(std::size_t n) {
    if (capacity_ - used_ < n) Grow(used_ + n);
    return data_.get() + used_;
  }
  void Commit(char* end) { used_ = static_cast<std::size_t>(end - data_.get()); }
  void Append(std::string_view text) {
    if (text.empty()) return;
    std::memcpy(Room(text.size()), text.data(), text.size());
    used_ += text.size();
  }
  void Append(char c) {
    *Room(1) = c;
    ++used_;
  }
  void BelongTo(std::uint64_t file) {
    if (belongs_ && file == lastFile_) return;
    marks_.push_back({used_, file, Mark::kBelong});
    belongs_ = true;
    lastFile_ = file;
  }
  void Resolve(std::uint64_t file, bool keep) {
    marks_.push_back({used_, file, keep ? Mark::kKeep : Mark::kDrop});
    belongs_ = false;  // the next rows, even of the same file, say so again
  }

  [[nodiscard]] std::size_t Size() const noexcept { return used_; }

  // Hands everything kept here to `out`, in order, and empties it.
  void Replay(HeldOutput& out);
  // Drops everything kept here.
  void Clear() noexcept {
    used_ = 0;
    marks_.clear();
    belongs_ = false;
  }

 private:
  struct Mark {
    std::size_t at;  // the bytes before it come first
    std::uint64_t file;
    enum Kind : std::uint8_t { kBelong, kKeep, kDrop } kind;
  };

  void Grow(std::size_t needed);

  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::vector<Mark> marks_;
  bool belongs_ = false;
  std::uint64_t lastFile_ = 0;
};

// The escaper of each encoding, made at its first row. Each escaping thread has its own.
class Escapers {
 public:
  // The escaper of `encoding`. Throws std::bad_alloc.
  const TerminalEscape& For(const ossel::platform::Encoding& encoding);

 private:
  std::map<const ossel::platform::Encoding*, std::unique_ptr<TerminalEscape>> escapers_;
  const ossel::platform::Encoding* lastEncoding_ = nullptr;
  const TerminalEscape* lastEscaper_ = nullptr;
};

}  // namespace ossel::cli
