// Text operations on a file's 8-bit text, in the file's own encoding.
//
// Upper-casing with the program's own fixed table for Central European letters (and the
// same letter pairs for a file in another encoding: a single-byte code page or UTF-8),
// removal and replacement of every occurrence of a text, and repetition of a
// text. The functions keep no state and never fail: every input, empty texts
// and empty patterns included, has a defined result. Texts are compared byte by
// byte; nothing depends on the locale. Removal and replacement run in time
// linear in the length of the text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ossel {

namespace detail {

// The upper-casing table: a-z to A-Z, and 22 lower-case Central European
// letters to their capitals. Every other byte maps to itself.
inline constexpr std::array<unsigned char, 256> kUpperCaseCE = [] {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(b);
  for (int b = 'a'; b <= 'z'; ++b) table[b] = static_cast<unsigned char>(b - 0x20);
  constexpr unsigned char pairs[][2] = {
      {0x9A, 0x8A}, {0x9D, 0x8D}, {0x9E, 0x8E}, {0xBE, 0xBC}, {0xE0, 0xC0}, {0xE1, 0xC1},
      {0xE4, 0xC4}, {0xE5, 0xC5}, {0xE8, 0xC8}, {0xE9, 0xC9}, {0xEC, 0xCC}, {0xED, 0xCD},
      {0xEF, 0xCF}, {0xF2, 0xD2}, {0xF3, 0xD3}, {0xF4, 0xD4}, {0xF5, 0xD5}, {0xF8, 0xD8},
      {0xF9, 0xD9}, {0xFA, 0xDA}, {0xFC, 0xDC}, {0xFD, 0xDD}};
  for (const auto& p : pairs) table[p[0]] = p[1];
  return table;
}();

// The 22 letter pairs of the table beyond a to z, as Unicode code points (lower case,
// capital): the same letters in whatever encoding a file has.
inline constexpr char32_t kUpperCasePairs[22][2] = {
    {0x161, 0x160}, {0x165, 0x164}, {0x17E, 0x17D}, {0x13E, 0x13D}, {0x155, 0x154}, {0xE1, 0xC1},
    {0xE4, 0xC4},   {0x13A, 0x139}, {0x10D, 0x10C}, {0xE9, 0xC9},   {0x11B, 0x11A}, {0xED, 0xCD},
    {0x10F, 0x10E}, {0x148, 0x147}, {0xF3, 0xD3},   {0xF4, 0xD4},   {0x151, 0x150}, {0x159, 0x158},
    {0x16F, 0x16E}, {0xFA, 0xDA},   {0xFC, 0xDC},   {0xFD, 0xDD}};

// The same pairs in UTF-8. Each letter is two bytes there, and a letter and its capital
// share their first byte (0xC3, 0xC4 or 0xC5): the table maps the second byte, at
// (first byte - 0xC3) * 64 + (second byte & 0x3F), to the capital's second byte; every
// other entry maps the second byte to itself.
inline constexpr std::array<unsigned char, 3 * 64> kUpperCaseUtf8Second = [] {
  std::array<unsigned char, 3 * 64> table{};
  for (int i = 0; i < 3 * 64; ++i) table[i] = static_cast<unsigned char>(0x80 | (i & 0x3F));
  for (const auto& p : kUpperCasePairs)
    table[((p[0] >> 6) - 3) * 64 + (p[0] & 0x3F)] =
        static_cast<unsigned char>(0x80 | (p[1] & 0x3F));
  return table;
}();

}  // namespace detail

// How the tag rule upper-cases the bytes of a file's lines: byte by byte by a table (the
// program's own table for Windows-1250, or the same letter pairs for another single-byte
// code page), or, for UTF-8, a to z and the UTF-8 forms of the same letter pairs. Either
// way the upper-cased text has the length of the text. The table must outlive the object.
class UpperCasing {
 public:
  // Windows-1250: the program's own table.
  constexpr UpperCasing() = default;
  // A single-byte code page's table.
  explicit constexpr UpperCasing(const std::array<unsigned char, 256>& table) : table_(&table) {}
  // UTF-8.
  [[nodiscard]] static constexpr UpperCasing Utf8() {
    UpperCasing casing;
    casing.table_ = nullptr;
    return casing;
  }

  [[nodiscard]] constexpr bool IsUtf8() const { return table_ == nullptr; }
  // The table of a single-byte code page; not for UTF-8.
  [[nodiscard]] constexpr const std::array<unsigned char, 256>& Table() const { return *table_; }

 private:
  const std::array<unsigned char, 256>* table_ = &detail::kUpperCaseCE;
};

// The upper-casing table of a single-byte code page: a to z, and each of the 22 letters
// that the code page holds together with its capital. `decoded` gives the UTF-8 form of
// each byte (empty for an unassigned one). For Windows-1250 this is the program's table.
[[nodiscard]] std::array<unsigned char, 256> UpperCaseTableFor(
    const std::array<std::string_view, 256>& decoded);

// The text upper-cased the way UpperCasing says; same length.
[[nodiscard]] std::string UpperCase(std::string_view text, const UpperCasing& casing);

// The upper-case form of one byte by the program's table.
[[nodiscard]] constexpr char UpperCaseCEChar(char c) {
  return static_cast<char>(detail::kUpperCaseCE[static_cast<unsigned char>(c)]);
}

// The text with every byte mapped by the upper-casing table; same length.
[[nodiscard]] std::string UpperCaseCE(std::string_view text);

// The text with every occurrence of the pattern removed, removing the leftmost
// occurrence again and again until none is left (so occurrences that a removal
// brings together go too). An empty pattern leaves the text as it is.
[[nodiscard]] std::string DeleteAll(std::string_view pattern, std::string_view text);

// The text with each occurrence of the pattern, taken from left to right
// without overlap, replaced by the replacement; inserted text is not searched
// again. An empty pattern leaves the text as it is.
[[nodiscard]] std::string ReplaceAll(std::string_view pattern, std::string_view replacement,
                                     std::string_view text);

// When the pattern occurs in text, writes ReplaceAll(pattern, replacement,
// text) into out (its old content dropped, its capacity reused) and returns
// true; otherwise returns false and leaves out as it was. text must not point
// into out.
[[nodiscard]] bool ReplaceAllInto(std::string_view pattern, std::string_view replacement,
                                  std::string_view text, std::string& out);

// The text written count times in a row; empty for a count of 0.
[[nodiscard]] std::string RepeatText(std::string_view text, std::uint8_t count);

}  // namespace ossel
