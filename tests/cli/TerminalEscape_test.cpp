#include "cli/TerminalEscape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace ossel::cli {
namespace {

using ossel::platform::Encoding;

// A sink as the program's output is, small enough that long lines go in several pieces.
struct SmallSink {
  static constexpr std::size_t kCapacity = 256;
  std::string text;
  char* Room(std::size_t n) {
    EXPECT_LE(n, kCapacity);
    used = text.size();
    text.resize(used + n, '\x01');  // bytes the escaper must overwrite or leave out
    return text.data() + used;
  }
  void Commit(char* end) { text.resize(static_cast<std::size_t>(end - text.data())); }
  std::size_t used = 0;
};

std::string Fast(const TerminalEscape& escape, std::string_view line) {
  SmallSink sink;
  escape.Append(line, sink);
  return sink.text;
}
std::string Portable(const TerminalEscape& escape, std::string_view line) {
  SmallSink sink;
  escape.AppendPortable(line, sink);
  return sink.text;
}

// Each case at several offsets inside plain text, so that it falls in every place of a
// sixteen-byte block, at a block's end and in the tail.
TEST(TerminalEscape, OneRuleOnBothPathsForUtf8AndSingleByteTexts) {
  struct Case {
    const char* encoding;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"UTF-8", "plain ASCII", "plain ASCII"},
      {"UTF-8", "a\\b\tc\rd", "a\\\\b\\tc\\rd"},
      {"UTF-8", std::string("nul\0x", 5), "nul\\x00x"},
      {"UTF-8", "\x1B[31m", "\\x1B[31m"},
      {"UTF-8", "del\x7F", "del\\x7F"},
      {"UTF-8", "\xC2\x85\xC2\x9F", "\\xC2\\x85\\xC2\\x9F"},     // C1 controls
      {"UTF-8", "\xC2\xA0\xC5\xA1\xE2\x82\xAC\xF0\x9F\x98\x80",  // letters kept
       "\xC2\xA0\xC5\xA1\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"UTF-8", "a\xED\xA0\x80.html", "a\\xED\\xA0\\x80.html"},        // a surrogate
      {"UTF-8", "\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF"},  // overlong forms
      {"UTF-8", "\xF5\x80\x80\x80\xFF", "\\xF5\\x80\\x80\\x80\\xFF"},  // F5..FF leads
      {"UTF-8", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},           // above U+10FFFF
      {"UTF-8", "\x80x\xC5", "\\x80x\\xC5"},  // a stray continuation, a cut sequence
      {"UTF-8", "\xE2\x82x", "\\xE2\\x82x"},
      {"CP1250", "\x9A\x9D\xBE", "\xC5\xA1\xC5\xA5\xC4\xBE"},  // š ť ľ
      {"CP1250", "a\\b\tc\rd\x7F", "a\\\\b\\tc\\rd\\x7F"},
      {"CP1250", "\x81\x98\x1B", "\\x81\\x98\\x1B"},         // unassigned bytes, ESC
      {"ISO-8859-2", "\x85\xB9\x9F", "\\x85\xC5\xA1\\x9F"},  // C1 controls
  };
  for (const Case& c : cases) {
    const Encoding* encoding = Encoding::Find(c.encoding);
    ASSERT_NE(encoding, nullptr) << c.encoding;
    const TerminalEscape escape(*encoding);
    for (const std::size_t offset : {0, 1, 13, 15, 16, 30, 31, 40}) {
      const std::string pad(offset, 'p');
      const std::string line = pad + c.text + pad;
      const std::string shown = pad + c.shown + pad;
      EXPECT_EQ(Portable(escape, line), shown) << c.encoding << " at " << offset;
      EXPECT_EQ(Fast(escape, line), shown) << c.encoding << " at " << offset;
      EXPECT_EQ(escape.Escaped(line), shown) << c.encoding << " at " << offset;
    }
  }
}

// Random lines made mostly of the bytes the rule treats apart, long enough to go in
// several pieces: the fast path gives what the portable one gives.
TEST(TerminalEscape, FastPathAgreesWithPortableOnRandomLines) {
  const std::string alphabet[] = {"a",
                                  " ",
                                  "\\",
                                  "\t",
                                  "\r",
                                  "\n",
                                  std::string(1, '\0'),
                                  "\x7F",
                                  "\x80",
                                  "\xC2",
                                  "\xC2\x85",
                                  "\xC3\xA1",
                                  "\xC5",
                                  "\xE2\x82\xAC",
                                  "\xED\xA0\x80",
                                  "\xF0\x9F\x98\x80",
                                  "\xFF",
                                  "\x9A",
                                  "\xBE"};
  std::mt19937 random(23);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  std::uniform_int_distribution<int> length(0, 600);
  for (const char* name : {"UTF-8", "CP1250", "ISO-8859-2"}) {
    const TerminalEscape escape(*Encoding::Find(name));
    for (int round = 0; round < 400; ++round) {
      std::string line;
      for (int n = length(random); n > 0; --n) line += alphabet[pick(random)];
      ASSERT_EQ(Fast(escape, line), Portable(escape, line)) << name << " round " << round;
    }
  }
}

TEST(TerminalEscape, DecodedLinesAreUtf8AsTheyAre) {
  struct Case {
    const char* encoding;
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {"UTF-8", "a\\b\t\x7F\xED\xA0\x80", "a\\b\t\x7F\xED\xA0\x80"},
      {"CP1250", "\x9A\\\t\x7F", "\xC5\xA1\\\t\x7F"},
      {"CP1250", "x\x81y", "x\xEF\xBF\xBDy"},  // an unassigned byte
  };
  for (const Case& c : cases) {
    const TerminalEscape escape(*Encoding::Find(c.encoding));
    SmallSink sink;
    escape.AppendDecoded(c.text, sink);
    EXPECT_EQ(sink.text, c.decoded) << c.encoding;
  }
}

TEST(TerminalEscape, Utf8TextsOfNamesAndMessages) {
  EXPECT_EQ(EscapedUtf8("ro/b\xC3\xA1.html$$$"), "ro/b\xC3\xA1.html$$$");
  EXPECT_EQ(EscapedUtf8("a\xED\xA0\x80\x7F\x1B.html"), "a\\xED\\xA0\\x80\\x7F\\x1B.html");
}

}  // namespace
}  // namespace ossel::cli
