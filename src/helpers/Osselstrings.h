// Text operations on the program's 8-bit Windows-1250 text.
//
// Upper-casing with the program's own fixed table for Central European letters,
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

}  // namespace detail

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
