#include "batch/LineRewriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"

namespace ossel {
namespace {

enum Rules : unsigned { kNone = 0, kReplace = 1, kSpace = 2, kTag = 4, kAll = 7 };

RewriteSettings With(unsigned rules, RewriteSettings settings = {}) {
  settings.replaceRule = (rules & kReplace) != 0;
  settings.spaceRule = (rules & kSpace) != 0;
  settings.tagRule = (rules & kTag) != 0;
  return settings;
}

std::string Sp(std::size_t n) { return std::string(n, ' '); }

std::string Nbsp(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "&nbsp;";
  return s;
}

// One line handed to a rewriter that carries on from the rows above it.
struct Step {
  std::string line;
  unsigned rules;
  std::string expected;
  std::int32_t tagIndentAfter;
};

// Runs the steps through one rewriter with both forms of RewriteLine (the
// out-parameter form on a buffer holding the previous result) and checks
// each new line and TagIndent.
void RunSteps(const std::vector<Step>& steps, const RewriteSettings& base = {}) {
  LineRewriter byValue, intoBuffer;
  std::string buffer = "left over from an earlier line";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const RewriteSettings settings = With(s.rules, base);
    EXPECT_EQ(byValue.RewriteLine(s.line, settings), s.expected) << "step " << i << ": " << s.line;
    EXPECT_EQ(byValue.TagIndent(), s.tagIndentAfter) << "step " << i << ": " << s.line;
    intoBuffer.RewriteLine(s.line, settings, buffer);
    EXPECT_EQ(buffer, s.expected) << "buffer, step " << i << ": " << s.line;
    EXPECT_EQ(intoBuffer.TagIndent(), s.tagIndentAfter) << "buffer, step " << i;
  }
}

TEST(LineRewriter, WorkedExamples) {
  RunSteps({
      {Sp(4) + "<p>", kSpace, Sp(4) + "<p>", 4},
      {Sp(6) + "Hello", kSpace, Sp(4) + Nbsp(2) + "Hello", 4},
      {Sp(3) + "Hello", kSpace, Sp(3) + "Hello", 4},
      {Sp(6), kSpace, Sp(4) + Nbsp(2), 4},
      {"<html>", kTag, "<html lang=\"sk\">", 0},
      {"<Html>", kTag, "<Html lang=\"sk\">", 0},
      {Sp(2) + "<html>", kTag, Sp(2) + "<html>", 2},
  });
  RunSteps({{Sp(2) + "Hello" + Sp(2), kSpace, Nbsp(2) + "Hello" + Sp(2), 0}});
}

TEST(LineRewriter, CountsWrapAt256) {
  RunSteps({{Sp(300) + "x", kSpace, Nbsp(44) + "x", 0}});
  RunSteps({{Sp(256) + "x", kSpace, "x", 0}});
  RunSteps({{Sp(256), kSpace, "", 0}});
  RunSteps({
      {Sp(260) + "<td>", kSpace, Sp(260) + "<td>", 260},
      {Sp(270) + "x", kSpace, Sp(4) + Nbsp(10) + "x", 260},
      {Sp(261) + "y", kSpace, Sp(4) + Nbsp(1) + "y", 260},
      {Sp(260) + "z", kSpace, Sp(260) + "z", 260},  // the test uses the full counts
  });
}

TEST(LineRewriter, SpaceRule) {
  RunSteps({
      {"", kAll, "", 0},
      {"text", kSpace, "text", 0},
      {Sp(3), kSpace, Nbsp(3), 0},
      {"\t<div>", kSpace, "\t<div>", 1},
      {"\t\tText", kSpace, " &nbsp;Text", 1},
      {"\tText", kSpace, "\tText", 1},
      {"", kAll, "", 1},  // an empty line leaves TagIndent alone
      {Sp(5), kNone, Sp(5), 1},
      {Sp(20) + "<b>deep</b>", kSpace, Sp(20) + "<b>deep</b>", 20},
      {"\t \t" + Sp(17) + "x", kSpace, "\t \t" + Sp(17) + "x", 20},  // not more than TagIndent
      {Sp(21) + "x", kSpace, Sp(20) + Nbsp(1) + "x", 20},
      {"<p>", kSpace, "<p>", 0},  // a tag line sets it again, also to 0
      {std::string("\0\x01\x1F x", 5), kSpace, Nbsp(4) + "x", 0},
      {"\x7F"
       "x",
       kSpace,
       "\x7F"
       "x",
       0},  // 127 is no blank
      {"\xA0"
       "x",
       kSpace,
       "\xA0"
       "x",
       0},  // nor is the no-break space of the code page
      {"  a  b  ", kSpace, Nbsp(2) + "a  b  ", 0},
  });
}

TEST(LineRewriter, TagRule) {
  RunSteps({
      {"<html>", kTag, "<html lang=\"sk\">", 0},
      {"<HTML>", kTag, "<HTML lang=\"sk\">", 0},
      {"<hTmL>", kTag, "<hTmL lang=\"sk\">", 0},
      {"<html >", kTag, "<html >", 0},
      {"<html lang=\"en\">", kTag, "<html lang=\"en\">", 0},
      {"<html> ", kTag, "<html> ", 0},
      {" <html>", kTag, " <html>", 1},
      {"<htm>", kTag, "<htm>", 0},
      {"<htmlx>", kTag, "<htmlx>", 0},
      {"html", kTag, "html", 0},
      {"<html lang=\"sk\">", kTag, "<html lang=\"sk\">", 0},  // changed once, matches no more
      {"<html>", kNone, "<html>", 0},
  });

  RewriteSettings lower;
  lower.tagName = "html";
  RunSteps({{"<html>", kTag, "<html>", 0}, {"<HTML>", kTag, "<HTML>", 0}}, lower);

  RewriteSettings empty;
  empty.attributeText = "";
  RunSteps({{"<html>", kTag, "<html >", 0}}, empty);

  // The line is upper-cased with the Central European table; the name is not.
  const std::string slovak = platform::Utf8ToCp1250("<žltý>").value();
  const std::string withAttribute = platform::Utf8ToCp1250("<žltý lang=\"sk\">").value();
  RewriteSettings name;
  name.tagName = platform::Utf8ToCp1250("ŽLTÝ").value();
  RunSteps({{slovak, kTag, withAttribute, 0}}, name);
  name.tagName = platform::Utf8ToCp1250("žltý").value();
  RunSteps({{slovak, kTag, slovak, 0}}, name);

  RewriteSettings customName;
  customName.tagName = "BODY";
  customName.attributeText = "class=\"x\"";
  RunSteps({{"<body>", kTag, "<body class=\"x\">", 0}, {"<html>", kTag, "<html>", 0}}, customName);
}

TEST(LineRewriter, ReplaceRuleAndTheOrderOfRules) {
  RewriteSettings s;
  s.searchText = "x";
  s.replacementText = "  ";
  RunSteps(
      {
          {"x  Hello", kReplace, Sp(4) + "Hello", 0},
          {"x  Hello", kReplace | kSpace, Nbsp(4) + "Hello",
           0},                                 // blanks counted after the replacement
          {"  x<p>", kAll, Sp(4) + "<p>", 0},  // made a tag line: no space rule, no TagIndent
          {"x<p>", kReplace | kSpace, "  <p>", 0},
          {"", kReplace, "", 0},
          {"axbx", kReplace, "a  b  ", 0},
      },
      s);

  // A tag line that the replacement turns into a text line still sets
  // TagIndent; a text line turned into a tag line does not.
  RewriteSettings t;
  t.searchText = "<";
  t.replacementText = "";
  RunSteps(
      {
          {Sp(3) + "<b>", kReplace | kSpace, Sp(3) + "b>", 3},
          {Sp(5) + "i", kReplace | kSpace, Sp(3) + Nbsp(2) + "i", 3},
          {Sp(1) + "< b>", kReplace | kSpace, " &nbsp;b>", 1},
      },
      t);
  RewriteSettings u;
  u.searchText = "TAG";
  u.replacementText = "<p>";
  RunSteps(
      {
          {Sp(4) + "TAG", kReplace | kSpace, Sp(4) + "<p>", 0},
          {Sp(2) + "y", kReplace | kSpace, Nbsp(2) + "y", 0},
      },
      u);

  // The replacement can make the bare tag that the tag rule then completes.
  RewriteSettings v;
  v.searchText = "BODY";
  v.replacementText = "html";
  RunSteps({{"<BODY>", kReplace | kTag, "<html lang=\"sk\">", 0}}, v);

  // An empty search text changes nothing.
  RewriteSettings w;
  w.replacementText = "zzz";
  RunSteps({{"abc", kReplace, "abc", 0}, {Sp(2) + "a", kAll, Nbsp(2) + "a", 0}}, w);

  // A replacement that holds the search text grows on every pass.
  RewriteSettings grow;
  grow.searchText = "a";
  grow.replacementText = "aa";
  LineRewriter r;
  const std::string once = r.RewriteLine("a-a", With(kReplace, grow));
  EXPECT_EQ(once, "aa-aa");
  EXPECT_EQ(r.RewriteLine(once, With(kReplace, grow)), "aaaa-aaaa");
}

// A list of replacements: each pair in turn, on the line as the pairs before it left it,
// all before the other rules; a pair with an empty search text changes nothing.
TEST(LineRewriter, ListOfReplacementsInOrder) {
  const struct {
    std::vector<Replacement> pairs;
    std::string line, expected;
    bool rewritten;  // what RewriteInto answers
  } cases[] = {
      {{{"a", "b"}, {"bc", "X"}}, "ac ac", "X X", true},
      {{{"bc", "X"}, {"a", "b"}}, "ac ac", "bc bc", true},
      {{{"a", "b"}, {"b", "a"}}, "ab", "aa", true},
      {{{"", "z"}, {"a", "b"}}, "a", "b", true},
      {{{"x", "y"}, {"z", "w"}}, "abc", "abc", false},
      {{{"a", "a"}}, "a", "a", true},
      {{{"<P>", "<html>"}}, "<P>", "<html lang=\"sk\">", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RewriteSettings settings;
    settings.replaceRule = true;
    settings.tagRule = true;
    settings.replacements = c.pairs;
    LineRewriter rewriter;
    std::string out = "before";
    EXPECT_EQ(rewriter.RewriteInto(c.line, settings, out), c.rewritten);
    EXPECT_EQ(rewriter.RewriteLine(c.line, settings), c.expected);
  }
}

TEST(LineRewriter, SecondPassWithSpaceAndTagRulesChangesNothing) {
  const std::vector<std::string> file = {"<html>",  "  <body>",   "      Hello", "\t\t  world  ",
                                         "    <p>", "",           Sp(9),         "     x",
                                         "<HTML>",  "    </body>"};
  const RewriteSettings settings = With(kSpace | kTag);
  LineRewriter first;
  std::vector<std::string> once;
  for (const auto& line : file) once.push_back(first.RewriteLine(line, settings));
  LineRewriter second;
  for (const auto& line : once) EXPECT_EQ(second.RewriteLine(line, settings), line);
  EXPECT_EQ(once[0], "<html lang=\"sk\">");
  EXPECT_EQ(once[2], Sp(2) + Nbsp(4) + "Hello");
  EXPECT_EQ(once[3], Sp(2) + Nbsp(2) + "world  ");
}

}  // namespace
}  // namespace ossel
