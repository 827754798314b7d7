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
      {"", {""}},                                   // no quote: one empty name
      {"   ", {"   "}},                             // blanks kept inside the added quotes
      {"\t\"a\"\r\n\"b\"\x01", {"a", "b"}},         // every control byte is a blank
      {"\"a\"\x7F\"b\"", {"a", "\x7F\"b\""}},        // 0x7F is no blank
      {"\"a\"\xA0\"b\"", {"a", "\xA0\"b\""}},       // nor is the no-break space
      {std::string("\"a\"\0\"b\"", 7), {"a", std::string("\0\"b\"", 4)}},  // nor byte 0
      {"\"a b\" c", {"a b", "c"}},
      {"\"a\",\"b\",", {"a", "b", ""}},
      {",", {","}},                                  // no quote: one name, the comma
      {"\",\"", {","}},
      {"\" \",", {" ", ""}},
      {"x\",y", {"x\"", "y"}},
      {"\"a\"\"", {"a\""}},                          // a pair, then no closing quote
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
}

// Any selection of names without double quotes comes back through build and
// split as it went in, as long as the text the chooser writes is not empty.
TEST(FileListText, BuildThenSplitRoundTrip) {
  std::mt19937 random(20240611);
  // Blanks, commas, control bytes, byte 0 and high bytes, but no double quote.
  std::string alphabet = " ,\t\r\nab.\\/:\x01\x1F\x7F\xA0\xE1\xFF";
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
