// How text reaches a terminal: the one escaping rule of ossel-batch, for its rows, the
// file names and the messages alike.
//
// A text in some encoding is shown by its letters in UTF-8, except that
//   - a backslash becomes \\, a tab \t and a carriage return \r;
//   - every other control character (C0, DEL, C1) becomes \xHH for each of its bytes;
//   - a byte that starts no valid character becomes \xHH: in UTF-8 a stray continuation
//     byte, an overlong form, a surrogate, a code point above U+10FFFF, a lead byte F5 to
//     FF or a sequence cut short; in a single-byte code page a byte it leaves unassigned.
// So the output is valid UTF-8 without a control byte, and each escape can be read back.
//
// Unescaped ("decoded") output is the same text in UTF-8 with nothing escaped: a UTF-8
// text as it is, a single-byte one converted byte by byte, its unassigned bytes as U+FFFD.
//
// Lines go in pieces into a sink, whose Room(n) gives n bytes to write at, Commit(end)
// says where the written bytes end, and kCapacity bounds n. Where SSE2 is there the
// plain runs go sixteen bytes at a time; the portable path gives the same bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/CodePage.h"

namespace ossel::cli {

class TerminalEscape {
 public:
  // The rule for texts in `encoding`.
  explicit TerminalEscape(const ossel::platform::Encoding& encoding);

  // The escaped form of a text in this encoding (a name, a message). Throws std::bad_alloc.
  [[nodiscard]] std::string Escaped(std::string_view text) const;

  // Appends the escaped form of `line` to `sink`, on the SSE2 path where there is one.
  template <class Sink>
  void Append(std::string_view line, Sink& sink) const {
    AppendIn(line, sink, &TerminalEscape::EscapePiece);
  }
  // The same on the portable path (what a build without SSE2 runs).
  template <class Sink>
  void AppendPortable(std::string_view line, Sink& sink) const {
    AppendIn(line, sink, &TerminalEscape::EscapePiecePortable);
  }
  // Appends `line` in UTF-8, unescaped.
  template <class Sink>
  void AppendDecoded(std::string_view line, Sink& sink) const {
    AppendIn(line, sink, &TerminalEscape::DecodePiece);
  }

  // Room a piece of n bytes may take in its escaped or decoded form.
  [[nodiscard]] static constexpr std::size_t RoomFor(std::size_t n) noexcept {
    return n * kMaxForm + kSlack;
  }

  // Writes the escaped form of the n bytes at `in` at `out`, which has RoomFor(n) bytes;
  // returns where it ends. A piece must not end inside a valid UTF-8 sequence.
  char* EscapePiece(const char* in, std::size_t n, char* out) const;
  char* EscapePiecePortable(const char* in, std::size_t n, char* out) const;
  // The same for the decoded form.
  char* DecodePiece(const char* in, std::size_t n, char* out) const;

 private:
  static constexpr std::size_t kMaxForm = 4;  // "\\xHH", or three bytes of UTF-8
  static constexpr std::size_t kSlack = 16;   // a sixteen-byte store may run over

  using Piece = char* (TerminalEscape::*)(const char*, std::size_t, char*) const;

  // Hands `line` to `piece` in parts that fit in the sink, none cutting a UTF-8 sequence.
  template <class Sink>
  void AppendIn(std::string_view line, Sink& sink, Piece piece) const {
    constexpr std::size_t kChunk = (Sink::kCapacity - kSlack) / kMaxForm;
    while (!line.empty()) {
      std::size_t n = std::min(line.size(), kChunk);
      if (utf8_) n = PieceEnd(line, n);
      char* out = sink.Room(RoomFor(n));
      sink.Commit((this->*piece)(line.data(), n, out));
      line.remove_prefix(n);
    }
  }
  // Where a piece of at most n bytes of the UTF-8 `line` ends: not before a continuation
  // byte, as far as one sequence reaches.
  [[nodiscard]] static std::size_t PieceEnd(std::string_view line, std::size_t n) noexcept;

  char* PutUtf8Character(const char*& in, const char* end, char* out) const;
  char* PutByte(unsigned char byte, char* out) const;
#if defined(__SSE2__)
  char* EscapeSingleByteSse2(const char* in, const char* end, char* out) const;
  char* EscapeUtf8Sse2(const char* in, const char* end, char* out) const;
  char* Block(const char* in, std::size_t count, char* out) const;
#endif

  bool utf8_;
  std::uint32_t forms_[256] = {};  // each byte's escaped form, padded
  std::uint8_t lengths_[256] = {};
  std::uint32_t decoded_[256] = {};  // each byte's UTF-8 form, padded
  std::uint8_t decodedLengths_[256] = {};
};

// The escaped form of a UTF-8 text (a native file name, an argument, a message).
[[nodiscard]] std::string EscapedUtf8(std::string_view text);

}  // namespace ossel::cli
