/*
 * Checks the upper-casing, replacing, deleting and repeating of byte strings, first by tables of
 * small cases and then, for replacing and deleting, by random ones. Replacing does not search its
 * own result again, while deleting goes on until the pattern is gone, so the same pattern can
 * leave different texts. Cp turns literals into Windows-1250, one byte a letter, for the case
 * tests. The last test compares DeleteAll and ReplaceAll with NaiveDeleteAll and NaiveReplaceAll,
 * which serve as the definition.
 */
#include "helpers/Osselstrings.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/CodePage.h"

namespace ossel {
namespace {

// Windows-1250 form of a UTF-8 literal.
std::string Cp(std::string_view utf8) {
  auto cp = platform::Utf8ToCp1250(utf8);
  EXPECT_TRUE(cp.has_value()) << utf8;
  // A letter outside the code page has failed the test by now; the empty text lets its other
  // checks run.
  return cp.value_or(std::string());
}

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
  ASSERT_EQ(lower.size(), 22u);
  EXPECT_EQ(UpperCaseCE(lower), upper);
  const std::string unchanged = Cp("śźłąşżâăćçęëîđńöűţßµ");
  EXPECT_EQ(UpperCaseCE(unchanged), unchanged);

  // Bytes are held as unsigned so that those above 127 match b; as signed char they would be
  // negative. The 22 letters and a to z make 48, and the other 208 bytes must map to themselves.
  std::set<unsigned char> mapped(lower.begin(), lower.end());
  for (int b = 'a'; b <= 'z'; ++b) mapped.insert(static_cast<unsigned char>(b));
  for (int b = 0; b < 256; ++b) {
    if (mapped.count(static_cast<unsigned char>(b))) continue;
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(UpperCaseCE(one), one) << "byte " << b;
  }
  EXPECT_EQ(UpperCaseCE("abcdefghijklmnopqrstuvwxyz"), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(UpperCaseCEChar('q'), 'Q');
  // In Windows-1250 0x9E is ž and 0x8E is Ž; 0x8A is Š, already a capital.
  EXPECT_EQ(UpperCaseCEChar('\x9E'), '\x8E');
  EXPECT_EQ(UpperCaseCEChar('\x8A'), '\x8A');
}

// The DeleteAll table uses it too, with replacement left empty and never read.
struct ReplaceCase {
  std::string pattern, replacement, text, expected;
};

TEST(ReplaceAll, Examples) {
  // Matches are taken from the left and do not overlap, so "aa" in "aaa" is found once. What a
  // replacement forms is not searched: "abb" becomes "ab" and stays so. An empty pattern changes
  // nothing.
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
      {"\x9E", "z",
       "\x9E"
       "a"
       "\x9E",
       "zaz"},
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
  for (int i = 0; i < 100000; ++i) {
    text += "xy<b>";
    expected += "xy<strong>";
  }
  EXPECT_EQ(ReplaceAll("<b>", "<strong>", text), expected);
}

TEST(ReplaceAll, IntoABufferOnlyWhenFound) {
  std::string out = "earlier content that is longer than the result";
  EXPECT_TRUE(ReplaceAllInto("o", "0", "foo", out));
  EXPECT_EQ(out, "f00");
  // Without a match the buffer keeps its old text, so a caller must look at the returned value; an
  // empty pattern counts as no match.
  EXPECT_FALSE(ReplaceAllInto("x", "0", "foo", out));
  EXPECT_FALSE(ReplaceAllInto("", "0", "foo", out));
  EXPECT_FALSE(ReplaceAllInto("foo!", "0", "foo", out));
  EXPECT_EQ(out, "f00");
  EXPECT_TRUE(ReplaceAllInto("foo", "", "foo", out));
  EXPECT_EQ(out, "");
}

TEST(DeleteAll, Examples) {
  // Unlike ReplaceAll with an empty replacement, a removal can join a new match: "aabcbcc" becomes
  // "abcc" and then "c".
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
      {"\x9E"
       "a",
       "",
       "\x9E\x9E"
       "aa",
       ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DeleteAll(c.pattern, c.text), c.expected) << c.pattern << " from " << c.text;
}

TEST(DeleteAll, NestedOccurrencesOfALongText) {
  // 200000 times "a" then as many "b": every removal of "ab" joins the next.
  const std::string text = std::string(200000, 'a') + std::string(200000, 'b');
  // Searching again from the front after each removal would take time quadratic in the length
  // here.
  EXPECT_EQ(DeleteAll("ab", text), "");
  EXPECT_EQ(DeleteAll("ab", text + "c"), "c");
  // "a" * N, "abc", "bc" * N: the removals nest as deep as N.
  const std::string nested = std::string(100000, 'a') + "abc" + [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "bc";
    return s;
  }();
  EXPECT_EQ(DeleteAll("abc", nested), "");
  // The one b uses up two letters a, so 100000 - 2 are left.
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
      {"ab", 255,
       [] {
         std::string s;
         for (int i = 0; i < 255; ++i) s += "ab";
         return s;
       }()},
  };
  // int{} prints the count as a number; a std::uint8_t would go out as a character.
  for (const auto& c : cases)
    EXPECT_EQ(RepeatText(c.text, c.count), c.expected) << c.text << " x" << int{c.count};
}

// References written straight from the definitions, slow but obvious.
std::string NaiveDeleteAll(const std::string& pattern, std::string text) {
  // An empty pattern is found at 0 each time, and erasing nothing would loop without end.
  if (pattern.empty()) return text;
  for (auto pos = text.find(pattern); pos != std::string::npos; pos = text.find(pattern))
    text.erase(pos, pattern.size());
  return text;
}

std::string NaiveReplaceAll(const std::string& pattern, const std::string& replacement,
                            const std::string& text) {
  // Only the rest behind a match goes on to the next call, so the replacement is never searched.
  // The recursion is as deep as there are matches, which suits short texts only, and an empty
  // pattern would never end it.
  if (pattern.empty()) return text;
  const auto pos = text.find(pattern);
  if (pos == std::string::npos) return text;
  return text.substr(0, pos) + replacement +
         NaiveReplaceAll(pattern, replacement, text.substr(pos + pattern.size()));
}

TEST(Osselstrings, AgreeWithReferenceOnRandomInputs) {
  // The fixed seed repeats the same inputs on each run with the same standard library.
  std::mt19937 rng(20240601);
  // Gives 0 to n - 1; n must be at least 1, or n - 1 wraps round.
  auto below = [&rng](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  auto randomText = [&](std::string_view alphabet, std::size_t maxLength) {
    std::string s(below(maxLength + 1), ' ');
    for (auto& c : s) c = alphabet[below(alphabet.size())];
    return s;
  };
  // Long texts made of pieces of the pattern (whole, its start, its end) and
  // single letters: many occurrences, near misses and nested ones, over the
  // 16-byte blocks the search reads at a time.
  auto pieces = [&](std::string_view alphabet, const std::string& pattern, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
      // Both ends count: cut 0 gives an empty start and the whole pattern as its end.
      const std::size_t cut = pattern.empty() ? 0 : below(pattern.size() + 1);
      switch (below(4)) {
        case 0:
          s += pattern;
          break;
        case 1:
          s += pattern.substr(0, cut);
          break;
        case 2:
          s += pattern.substr(cut);
          break;
        default:
          s += alphabet[below(alphabet.size())];
      }
    }
    return s;
  };
  const std::string_view alphabets[] = {"ab", "abc", "a\x9E"};
  int failures = 0;
  for (int i = 0; i < 200000 && failures < 10; ++i) {
    // As 3 and 4 share no factor, each alphabet meets each kind of case within 12 rounds.
    const std::string_view alphabet = alphabets[i % 3];
    std::string pattern, replacement = randomText(alphabet, 3), text;
    switch (i % 4) {
      case 0:
      case 1:  // short everything
        pattern = randomText(alphabet, 4);
        text = randomText(alphabet, 14);
        break;
      case 2:  // short patterns in longer texts
        pattern = randomText(alphabet, 7);
        text = i % 8 == 2 ? randomText(alphabet, 60) : pieces(alphabet, pattern, below(30));
        break;
      default:  // patterns beyond 16 bytes too
        pattern = randomText(alphabet, 24);
        text = pieces(alphabet, pattern, below(12));
    }
    // Exactly sized copies, so that a memory checker sees any read past the end.
    const std::vector<char> textBytes(text.begin(), text.end());
    const std::vector<char> patternBytes(pattern.begin(), pattern.end());
    // The views carry no closing NUL, and an empty one may have a null pointer.
    const std::string_view textView(textBytes.data(), textBytes.size());
    const std::string_view patternView(patternBytes.data(), patternBytes.size());
    const std::string del = DeleteAll(patternView, textView),
                      delRef = NaiveDeleteAll(pattern, text);
    const std::string rep = ReplaceAll(patternView, replacement, textView),
                      repRef = NaiveReplaceAll(pattern, replacement, text);
    EXPECT_EQ(del, delRef) << "delete " << pattern << " from " << text;
    EXPECT_EQ(rep, repRef) << "replace " << pattern << " by " << replacement << " in " << text;
    if (del != delRef || rep != repRef) ++failures;  // stop after a few reports
  }
}

}  // namespace
}  // namespace ossel
