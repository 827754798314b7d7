// Text encodings: Windows-1250, UTF-8, and the encodings of the files a run edits.
//
// File names are the file system's own bytes and the program's messages are UTF-8; neither
// is converted. The texts a user types are Unicode (UTF-8 here), and are
// encoded into each file's own encoding (an Encoding) when a run reaches that file. File
// contents are never converted. Conversion is done by glibc's iconv, and every conversion
// into an encoding is checked by decoding its result again: iconv drops some characters
// silently (the Unicode tag characters U+E0000 to U+E007F, going to Windows-1250) and calls
// that exact, and the program never lets a text lose a character.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ossel::platform {

// UTF-8 form of a Windows-1250 text; nullopt when it holds one of the five
// bytes the code page leaves unassigned (0x81, 0x83, 0x88, 0x90, 0x98).
[[nodiscard]] std::optional<std::string> Cp1250ToUtf8(std::string_view text);

// Windows-1250 form of a UTF-8 text; nullopt when the text is not valid UTF-8
// or holds a character that Windows-1250 cannot hold.
[[nodiscard]] std::optional<std::string> Utf8ToCp1250(std::string_view text);

// UTF-8 form of one Windows-1250 byte, empty for the five unassigned bytes.
[[nodiscard]] std::string_view Cp1250ByteToUtf8(unsigned char byte);

// The native name of a file: the name's own bytes, whatever they are; nullopt when it
// holds a zero byte, which would cut a native name short.
[[nodiscard]] inline std::optional<std::string> NativeName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

// ---------------------------------------------------------------------------
// UTF-8

// The length of the valid UTF-8 sequence at the start of `bytes` (1 to 4), or 0 when
// `bytes` is empty or does not start with one (a stray continuation byte, an overlong
// form, a surrogate, a code point above U+10FFFF, or a sequence cut short).
[[nodiscard]] std::size_t Utf8SequenceLength(std::string_view bytes) noexcept;

// Whether `bytes` is valid UTF-8 (the empty text is).
[[nodiscard]] bool IsValidUtf8(std::string_view bytes) noexcept;

// Checks a stream of bytes, handed over in blocks of any size, for valid UTF-8: a
// sequence may span two blocks. Pure ASCII goes sixteen bytes at a time.
class Utf8Check {
 public:
  // Checks the next block; false once the bytes so far are not valid UTF-8 (the rest need
  // not be handed over then).
  bool Add(std::string_view block) noexcept;
  // Whether the bytes handed over, taken as a whole, are valid UTF-8: no invalid sequence
  // and none left open at the end.
  [[nodiscard]] bool Valid() const noexcept { return valid_ && pendingSize_ == 0; }
  // Whether they held at least one sequence of more than one byte.
  [[nodiscard]] bool MultiByte() const noexcept { return multiByte_; }

 private:
  bool valid_ = true;
  bool multiByte_ = false;
  std::array<char, 4> pending_{};  // the start of a sequence that the last block cut
  std::size_t pendingSize_ = 0;
};

// ---------------------------------------------------------------------------
// The encoding of a file

// One encoding of a file's bytes that the program can edit: UTF-8, or a single-byte code
// page whose bytes 0 to 127 are ASCII (Windows-1250, ISO-8859-2, Windows-1252, ...) as
// glibc's iconv knows it. Lines are split, and the rules applied, on the file's own bytes;
// an Encoding says what those bytes mean, puts the user's texts into them, and reads rows
// back. Every Encoding lives until the program ends, so a pointer to one may be kept;
// each name gives one object. All members are safe to call from any thread.
class Encoding {
 public:
  // UTF-8.
  [[nodiscard]] static const Encoding& Utf8();
  // Windows-1250, the encoding of a file that says nothing else. Throws
  // std::runtime_error when iconv has no converter for it.
  [[nodiscard]] static const Encoding& Cp1250();
  // The encoding iconv knows by `name` (any letter case; "UTF-8" and "UTF8" are UTF-8);
  // nullptr when iconv does not know the name or the encoding is neither UTF-8 nor a
  // single-byte code page with ASCII in its lower half (UTF-16, Shift_JIS, EBCDIC...).
  // Throws std::bad_alloc only.
  [[nodiscard]] static const Encoding* Find(std::string_view name);
  // Whether iconv knows `name` at all, whether or not Find gives an encoding for it.
  [[nodiscard]] static bool IsKnownToIconv(std::string_view name);

  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  [[nodiscard]] bool IsUtf8() const noexcept { return utf8_; }
  // The name, upper-cased ASCII as it was asked for ("UTF-8", "CP1250", "ISO-8859-2").
  [[nodiscard]] const std::string& Name() const noexcept { return name_; }

  // For a single-byte code page: the UTF-8 form of one byte, empty for a byte the code
  // page leaves unassigned. For UTF-8: the byte itself below 0x80, empty above.
  [[nodiscard]] std::string_view ByteToUtf8(unsigned char byte) const noexcept {
    return {decoded_[byte].data(), decodedSize_[byte]};
  }

  // The bytes of a UTF-8 text in this encoding; nullopt when the text is not valid UTF-8
  // or holds a character this encoding cannot hold. Throws std::bad_alloc only.
  [[nodiscard]] std::optional<std::string> FromUtf8(std::string_view utf8) const;

 private:
  Encoding(std::string name, bool utf8);
  friend class EncodingRegistry;

  std::string name_;
  bool utf8_;
  std::array<std::array<char, 4>, 256> decoded_{};
  std::array<unsigned char, 256> decodedSize_{};
};

}  // namespace ossel::platform
