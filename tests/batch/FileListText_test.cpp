#include "batch/FileListText.h"

#include <gtest/gtest.h>

#include <random>

namespace ossel {
namespace {

using Names = std::vector<std::string>;

TEST(FileListText, SplitTable) {
  const struct {
    std::string text;
    Names names;
  } cases[] = {
      {R"(C:\Web\index.htm)", {R"(C:\Web\index.htm)"}},
      {R"(C:\My Web\index.htm)", {R"(C:\My Web\index.htm)"}},
      {R"(  C:\My Web\index.htm  )", {R"(  C:\My Web\index.htm  )"}},
      {R"("C:\Web\a.htm" "C:\Web\b.htm" )", {R"(C:\Web\a.htm)", R"(C:\Web\b.htm)"}},
      {R"(C:\Web\a.htm C:\Web\b.htm)", {R"(C:\Web\a.htm C:\Web\b.htm)"}},
      {R"(C:\Web\a,b.htm)", {R"(C:\Web\a,b.htm)"}},
      {R"(C:\My Web\a.htm "C:\Web\b.htm")", {R"(C:\My)", R"(Web\a.htm)", R"(C:\Web\b.htm)"}},
      {R"(C:\Web\a"b.htm)", {R"(C:\Web\a"b.htm)"}},
      {R"("C:\Web\a.htm","C:\Web\b.htm")", {R"(C:\Web\a.htm)", R"(C:\Web\b.htm)"}},
      {R"("C:\Web\a.htm" , "C:\Web\b.htm")", {R"(C:\Web\a.htm)", R"(C:\Web\b.htm)"}},
      {R"("C:\Web\a.htm",,"C:\Web\b.htm")", {R"(C:\Web\a.htm)", "", R"(C:\Web\b.htm)"}},
      {R"(,"C:\Web\a.htm")", {"", R"(C:\Web\a.htm)"}},
      {R"("C:\Web\a.htm",)", {R"(C:\Web\a.htm)", ""}},
      {R"("C:\Web\a.htm", )", {R"(C:\Web\a.htm)"}},
      {R"("C:\Web\a.htm"x.htm)", {R"(C:\Web\a.htm)", "x.htm"}},
      {R"("C:\Web\a.htm)", {R"(C:\Web\a.htm)"}},
      {R"("a""b")", {R"(a"b)"}},
      {R"("")", {""}},
      // Beyond the usual forms.
      {"", {""}},                              // no quote: one empty name
      {"   ", {"   "}},                        // blanks kept inside the added quotes
      {"\t\"a\"\r\n\"b\"\x01", {"a", "b"}},    // every control byte is a blank
      {"\"a\"\x7F\"b\"", {"a", "\x7F\"b\""}},  // 0x7F is no blank
      {"\"a\"\xA0\"b\"", {"a", "\xA0\"b\""}},  // nor is the no-break space
      {std::string("\"a\"\0\"b\"", 7), {"a", std::string("\0\"b\"", 4)}},  // nor byte 0
      {"\"a b\" c", {"a b", "c"}},
      {"\"a\",\"b\",", {"a", "b", ""}},
      {",", {","}},  // no quote: one name, the comma
      {"\",\"", {","}},
      {"\" \",", {" ", ""}},
      {"x\",y", {"x\"", "y"}},
      {"\"a\"\"", {"a\""}},  // a pair, then no closing quote
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitFileListText(c.text), c.names) << "text «" << c.text << "»";
  }
}

TEST(FileListText, BuildForms) {
  EXPECT_EQ(BuildFileListText({R"(C:\My Web\a,b.htm)"}), R"(C:\My Web\a,b.htm)");
  EXPECT_EQ(BuildFileListText({"/w/a.htm", "/w/b c.htm", "/w/d.htm"}),
            R"("/w/a.htm" "/w/b c.htm" "/w/d.htm" )");
  EXPECT_EQ(BuildFileListText({}), "");
  EXPECT_EQ(BuildFileListText({""}), "");
  EXPECT_EQ(BuildFileListText({R"(bad/my "x" file.htm)"}), R"("bad/my ""x"" file.htm" )");
  EXPECT_EQ(BuildFileListText({R"(a"b.htm)", "c.htm"}), R"("a""b.htm" "c.htm" )");
}

// Every awkward name comes back through build and split as it went in: alone, and in
// lists with the others, in either order.
TEST(FileListText, AwkwardNamesSplitBack) {
  const Names awkward = {
      R"(bad/my "x" file.htm)",
      R"(a"b.htm)",
      R"("")",
      R"(")",
      R"(""")",
      R"("a")",
      R"(x"")",
      "  leading.htm",
      "trailing.htm  ",
      " both ",
      "a b, c.htm",
      "Tom & Jerry.htm",
      "&&.htm",
      "Привет мир.html",
      "日本語 \"引用\".htm",
      "😀\".htm",
      "tab\there.htm",
      "\"\t\" \",\"",
      ",",
      "\xA0\"\xA0",
  };
  for (const std::string& name : awkward) {
    const std::string text = BuildFileListText({name});
    EXPECT_EQ(SplitFileListText(text), Names{name}) << "text «" << text << "»";
    for (const std::string& other : awkward) {
      const Names pair = {name, other};
      const std::string both = BuildFileListText(pair);
      EXPECT_EQ(SplitFileListText(both), pair) << "text «" << both << "»";
    }
  }
  const std::string all = BuildFileListText(awkward);
  EXPECT_EQ(SplitFileListText(all), awkward) << "text «" << all << "»";
}

// Any selection of names comes back through build and split as it went in.
TEST(FileListText, BuildThenSplitRoundTrip) {
  std::mt19937 random(20240611);
  // Blanks, commas, double quotes, control bytes, byte 0 and high bytes.
  std::string alphabet = " ,\"\"\t\r\nab.\\/:\x01\x1F\x7F\xA0\xE1\xFF";
  alphabet.push_back('\0');
  for (int round = 0; round < 3000; ++round) {
    const std::size_t count = 1 + random() % 5;
    Names selection;
    for (std::size_t k = 0; k < count; ++k) {
      std::string name;
      const std::size_t length = random() % 12;
      for (std::size_t j = 0; j < length; ++j) name.push_back(alphabet[random() % alphabet.size()]);
      selection.push_back(name);
    }
    const std::string text = BuildFileListText(selection);
    EXPECT_EQ(SplitFileListText(text), selection) << "text «" << text << "»";
  }
}

}  // namespace
}  // namespace ossel
