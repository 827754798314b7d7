/*
 * Checks the byte-string helpers for Windows-1250 text: upper-casing, replacing, deleting and
 * repeating. Tables of small cases fix the edge behaviour, long inputs cover many and deeply
 * nested matches, and a final test compares ReplaceAll and DeleteAll with two plain reference
 * functions on random text. The difference that runs through the cases is that ReplaceAll goes
 * over the text once, while DeleteAll also removes matches that its own removals create.
 */
#include "helpers/Osselstrings.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "platform/CodePage.h"

namespace ossel {
namespace {

// Windows-1250 form of a UTF-8 literal.
std::string Cp(std::string_view utf8) {
  // A failed conversion is reported here and yields an empty string, because the fatal ASSERT
  // macros can't be used in a function that returns a value.
  auto cp = platform::Utf8ToCp1250(utf8);
  EXPECT_TRUE(cp.has_value()) << utf8;
  return cp.value_or(std::string());
}

// Of the letters in these examples ö, ß and ű stay small while ő and ü change. The last case
// passes its length explicitly, since a plain literal would end at the zero byte.
TEST(UpperCaseCE, Examples) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {Cp("žltý kôň"), Cp("ŽLTÝ KÔŇ")},
      {"<html lang>", "<HTML LANG>"},
      {Cp("öß"), Cp("öß")},
      {Cp("ő ü ű"), Cp("Ő Ü ű")},
      {"", ""},
      {"abcxyz ABC 019 {}[]@`", "ABCXYZ ABC 019 {}[]@`"},
      {std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(UpperCaseCE(c.text), c.expected) << c.text;
}

// The 22 letters that have a capital in the table, and those that keep their
// small form although the code page has a capital for them.
TEST(UpperCaseCE, WholeTable) {
  const std::string lower = Cp("šťžľŕáäĺčéěíďňóôőřůúüý");
  const std::string upper = Cp("ŠŤŽĽŔÁÄĹČÉĚÍĎŇÓÔŐŘŮÚÜÝ");
  // The two strings pair up by position, one byte a letter. The size check also stops the test if
  // Cp failed, when two empty strings would compare equal.
  ASSERT_EQ(lower.size(), 22u);
  EXPECT_EQ(UpperCaseCE(lower), upper);
  const std::string unchanged = Cp("śźłąşżâăćçęëîđńöűţßµ");
  EXPECT_EQ(UpperCaseCE(unchanged), unchanged);

  // Collects the 22 letters and a to z as unsigned bytes, so that 0x9E is found as 158 and not as
  // a negative char. The other 208 byte values must come back unchanged.
  std::set<unsigned char> mapped(lower.begin(), lower.end());
  for (int b = 'a'; b <= 'z'; ++b) mapped.insert(static_cast<unsigned char>(b));
  for (int b = 0; b < 256; ++b) {
    if (mapped.count(static_cast<unsigned char>(b))) continue;
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(UpperCaseCE(one), one) << "byte " << b;
  }
  EXPECT_EQ(UpperCaseCEChar('q'), 'Q');
  EXPECT_EQ(UpperCaseCEChar('\x9E'), '\x8E');
  EXPECT_EQ(UpperCaseCEChar('\x8A'), '\x8A');
}

// The DeleteAll table uses this type too; its replacement is left empty there and is not read.
struct ReplaceCase {
  std::string pattern, replacement, text, expected;
};

// Matches are taken from the left without overlap, and inserted text is not searched again: "aa"
// to "b" turns "aaa" into "ba", and "ab" to "a" turns "abb" into "ab", which stays. An empty
// pattern leaves the text as it is.
TEST(ReplaceAll, Examples) {
  const ReplaceCase cases[] = {
      {"aa", "b", "aaa", "ba"},
      {"a", "aa", "aXa", "aaXaa"},
      {"ab", "a", "abb", "ab"},
      {"x", "", "axbxc", "abc"},
      {"", "x", "abc", "abc"},
      {"A", "b", "aA", "ab"},
      {"ab", "", "aabb", "ab"},
      {"abc", "x", "abc", "x"},
      {"abcd", "x", "abc", "abc"},
      {"a", "x", "", ""},
      {"", "", "", ""},
      {"\x9E", "z", "\x9E" "a" "\x9E", "zaz"},
      {"\xE1\xE9", "ae", "x\xE1\xE9y\xE1\xE9", "xaeyae"},
      {"aba", "X", "ababa", "Xba"},
      {"&nbsp;", " ", "a&nbsp;&nbsp;b&nbsp", "a  b&nbsp"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReplaceAll(c.pattern, c.replacement, c.text), c.expected)
        << c.pattern << " -> " << c.replacement << " in " << c.text;
}

TEST(ReplaceAll, ManyOccurrences) {
  EXPECT_EQ(ReplaceAll("a", "b", std::string(100000, 'a')), std::string(100000, 'b'));
  std::string text, expected;
  // Each 5-byte piece grows to 10 bytes, so the result is twice as long as the input.
  for (int i = 0; i < 100000; ++i) {
    text += "xy<b>";
    expected += "xy<strong>";
  }
  EXPECT_EQ(ReplaceAll("<b>", "<strong>", text), expected);
}

TEST(ReplaceAll, AppendKeepsWhatOutHolds) {
  std::string out = "head:";
  AppendReplaceAll("o", "0", "foo", out);
  EXPECT_EQ(out, "head:f00");
  // An empty pattern still appends the whole text; it does not skip the call.
  AppendReplaceAll("", "0", "foo", out);
  EXPECT_EQ(out, "head:f00foo");
}

// Removing a match can join its neighbours into a new one, which goes too: "aabb" loses the inner
// "ab", becomes "ab" and ends empty, where ReplaceAll with an empty replacement gives "ab".
TEST(DeleteAll, Examples) {
  const ReplaceCase cases[] = {
      {"<", "", "<<HTML>", "HTML>"},
      {">", "", "HTML>", "HTML"},
      {"ab", "", "aabb", ""},
      {"", "", "abc", "abc"},
      {"abcd", "", "abc", "abc"},
      {"abc", "", "abc", ""},
      {"ab", "", "", ""},
      {"ab", "", "xyz", "xyz"},
      {"aba", "", "abababa", "b"},  // leftmost first: "baba", then "b"
      {"abc", "", "aabcbcc", "c"},
      {"ab", "", "abxab", "x"},
      {"\x9E" "a", "", "\x9E\x9E" "aa", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DeleteAll(c.pattern, c.text), c.expected) << c.pattern << " from " << c.text;
}

TEST(DeleteAll, NestedOccurrencesOfALongText) {
  // 200000 times "a" then as many "b": every removal of "ab" joins the next.
  const std::string text = std::string(200000, 'a') + std::string(200000, 'b');
  EXPECT_EQ(DeleteAll("ab", text), "");
  EXPECT_EQ(DeleteAll("ab", text + "c"), "c");
  // "a" * N, "abc", "bc" * N: the removals nest as deep as N.
  const std::string nested = std::string(100000, 'a') + "abc" + [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "bc";
    return s;
  }();
  EXPECT_EQ(DeleteAll("abc", nested), "");
  // Just one match exists, at the very end: it takes the last two "a" and the only "b", leaving
  // 99998.
  EXPECT_EQ(DeleteAll("aab", std::string(100000, 'a') + "b"), std::string(99998, 'a'));
}

TEST(RepeatText, Examples) {
  struct Case {
    std::string text;
    std::uint8_t count;
    std::string expected;
  } cases[] = {
      {" ", 3, "   "},
      {"&nbsp;", 2, "&nbsp;&nbsp;"},
      {"&nbsp;", 0, ""},
      {" ", 0, ""},
      {"", 5, ""},
      {" ", 255, std::string(255, ' ')},
      {"ab", 255, [] {
         std::string s;
         for (int i = 0; i < 255; ++i) s += "ab";
         return s;
       }()},
  };
  // The count is a byte, which a stream would print as a character, hence the conversion to int in
  // the message.
  for (const auto& c : cases)
    EXPECT_EQ(RepeatText(c.text, c.count), c.expected) << c.text << " x" << int{c.count};
}

// References written straight from the definitions, slow but obvious.
std::string NaiveDeleteAll(const std::string& pattern, std::string text) {
  // An empty pattern is found at position 0 every time and erasing it removes nothing, so without
  // this return the loop would not end.
  if (pattern.empty()) return text;
  // Searching from the start after each erase is what finds matches formed across the join,
  // leftmost first.
  for (auto pos = text.find(pattern); pos != std::string::npos; pos = text.find(pattern))
    text.erase(pos, pattern.size());
  return text;
}

std::string NaiveReplaceAll(const std::string& pattern, const std::string& replacement,
                            const std::string& text) {
  if (pattern.empty()) return text;
  const auto pos = text.find(pattern);
  if (pos == std::string::npos) return text;
  // Only the rest after the match is passed on, so the replacement is not searched again. The
  // recursion goes one level deeper per match, which suits short texts only.
  return text.substr(0, pos) + replacement +
         NaiveReplaceAll(pattern, replacement, text.substr(pos + pattern.size()));
}

TEST(Osselstrings, AgreeWithReferenceOnRandomInputs) {
  std::mt19937 rng(20240601);
  // Two or three letters make matches, overlaps and nested matches frequent; 0x9E brings in a byte
  // above 0x7F.
  const std::string alphabets[] = {"ab", "abc", "a\x9E"};
  auto randomText = [&rng](const std::string& alphabet, std::size_t maxLength) {
    // Length 0 can be drawn, so empty patterns, replacements and texts occur as well.
    std::string s(std::uniform_int_distribution<std::size_t>(0, maxLength)(rng), ' ');
    for (auto& c : s) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    return s;
  };
  int failures = 0;
  for (int i = 0; i < 200000 && failures < 10; ++i) {
    const std::string& alphabet = alphabets[i % 3];
    // Since 3 and 4 share no factor, each alphabet gets both short and longer rounds within every
    // 12.
    const bool longer = i % 4 == 0;  // some longer patterns in longer texts
    const std::string pattern = randomText(alphabet, longer ? 7 : 4);
    const std::string replacement = randomText(alphabet, 3);
    const std::string text = randomText(alphabet, longer ? 40 : 14);
    const std::string del = DeleteAll(pattern, text), delRef = NaiveDeleteAll(pattern, text);
    const std::string rep = ReplaceAll(pattern, replacement, text),
                      repRef = NaiveReplaceAll(pattern, replacement, text);
    EXPECT_EQ(del, delRef) << "delete " << pattern << " from " << text;
    EXPECT_EQ(rep, repRef) << "replace " << pattern << " by " << replacement << " in " << text;
    if (del != delRef || rep != repRef) ++failures;  // stop after a few reports
  }
}

}  // namespace
}  // namespace ossel
