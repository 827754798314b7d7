// Each file in its own encoding: the decision from a file's bytes, the encodings the
// program can edit, and whole runs over small files in different encodings.
#include "batch/FileEncoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "batch/BatchRun.h"
#include "helpers/Osselstrings.h"
#include "platform/CodePage.h"

namespace ossel {
namespace {

using platform::Encoding;
using testsupport::ReplaceRule;
using testsupport::TempFolder;

// U+E0041, a Unicode tag character, in UTF-8.
constexpr std::string_view kTagA = "\xF3\xA0\x81\x81";

// A mark counts only when it is whole: EF BB without BF gives kNone, as does an empty start. The
// little-endian marks overlap, since FF FE 00 00 begins with the UTF-16 mark FF FE, so the longer
// one has to win for the UTF-32 case to hold.
TEST(FileEncoding, ByteOrderMarks) {
  // The two UTF-32 starts are built with an explicit length because a plain literal turned into a
  // string_view ends at its first NUL. Without the length, FF FE 00 00 would shrink to FF FE and
  // be a UTF-16 mark. The UTF-16 cases are cut that way, to FF FE < and to FE FF, which is still
  // enough to find their marks.
  struct Case {
    std::string_view start;
    ByteOrderMark mark;
  } cases[] = {
      {"", ByteOrderMark::kNone},
      {"<htm", ByteOrderMark::kNone},
      {"\xEF\xBB\xBF<", ByteOrderMark::kUtf8},
      {"\xEF\xBB", ByteOrderMark::kNone},
      {"\xFF\xFE<\0", ByteOrderMark::kUtf16},
      {"\xFE\xFF\0<", ByteOrderMark::kUtf16},
      {std::string_view("\xFF\xFE\0\0", 4), ByteOrderMark::kUtf32},
      {std::string_view("\0\0\xFE\xFF", 4), ByteOrderMark::kUtf32},
  };
  for (const Case& c : cases) EXPECT_EQ(FindByteOrderMark(c.start), c.mark) << c.start;
}

// UTF-16 and UTF-32 without a mark, by the NULs of an ASCII start, in either byte order.
TEST(FileEncoding, WideShapes) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the NULs inside these literals, and the NULs are what the check goes by.
  // In "<\0h\0" they stand at the odd offsets, which is little-endian UTF-16, and in "\0<\0h" at
  // the even ones, which is big-endian. The entries without sv hold no NUL, so they need no
  // suffix.
  struct Case {
    std::string_view start;
    ByteOrderMark shape;
  } cases[] = {
      {"<\0h\0t\0m\0l\0>\0"sv, ByteOrderMark::kUtf16},
      {"\0<\0h\0t\0m\0l\0>"sv, ByteOrderMark::kUtf16},
      {"\n\0<\0"sv, ByteOrderMark::kUtf16},  // two units are enough
      {"<\0\0\0h\0\0\0t\0\0\0m\0\0\0"sv, ByteOrderMark::kUtf32},
      {"\0\0\0<\0\0\0h\0\0\0t\0\0\0m"sv, ByteOrderMark::kUtf32},
      {"<\0"sv, ByteOrderMark::kNone},  // one unit says nothing
      {"<html>", ByteOrderMark::kNone},
      {"<\0h\0\xE8\0"sv, ByteOrderMark::kNone},  // no ASCII start
      {"<\0\0\0"sv, ByteOrderMark::kNone},       // a NUL character
      {"<h\0\0tml"sv, ByteOrderMark::kNone},
      {"\xFF\xFE<\0p\0"sv, ByteOrderMark::kNone},  // a mark, no shape
  };
  for (const Case& c : cases) {
    // PrintToString escapes the NUL and high bytes, so a failing case can be told apart in the
    // log, where the raw bytes would not show.
    EXPECT_EQ(FindWideShape(c.start), c.shape) << testing::PrintToString(std::string(c.start));
  }
}

// The result is the name as the file spells it, without quotes and surrounding blanks, so " cp1250
// " gives "cp1250" and upper case stays. A content attribute counts only beside http-equiv
// content-type, not beside refresh. Tags inside a comment are passed over, and an empty charset
// does not end the search: the latin2 of the next meta is then found.
TEST(FileEncoding, DeclaredCharsets) {
  struct Case {
    std::string_view head;
    std::string_view charset;
  } cases[] = {
      {"<meta charset=\"utf-8\">", "utf-8"},
      {"<META CHARSET='ISO-8859-2' />", "ISO-8859-2"},
      {"<meta charset=windows-1250>", "windows-1250"},
      {"<head>\r\n  <Meta\tcharset = \" cp1250 \"\r\n>", "cp1250"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\">",
       "iso-8859-2"},
      {"<meta content='text/html;charset=\"Windows-1252\"' http-equiv=content-type>",
       "Windows-1252"},
      {"<meta http-equiv=\"refresh\" content=\"5; charset=utf-8\">", ""},
      {"<meta name=\"charset\" content=\"utf-8\">", ""},
      {"<!-- <meta charset=\"utf-8\"> --><meta charset=\"iso-8859-2\">", "iso-8859-2"},
      {"<metadata charset=\"utf-8\">", ""},
      {"<meta charset=\"utf-8", ""},  // the head ends inside the tag
      {"<p>no declaration</p>", ""},
      {"<meta charset=\"\"><meta charset=\"latin2\">", "latin2"},
  };
  for (const Case& c : cases) EXPECT_EQ(DeclaredCharset(c.head), c.charset) << c.head;
}

// The UTF-8 check against the byte-wise one, on random text cut into random blocks.
TEST(FileEncoding, Utf8CheckAcrossBlocks) {
  // Literals such as "s\xC3\xBA" "bor" are in two parts because a hex escape takes every hex digit
  // that follows it. Written in one piece, the b of "bor" would become part of the escape.
  struct Case {
    std::string_view bytes;
    bool valid, multiByte;
  } cases[] = {
      {"", true, false},
      {"plain ascii", true, false},
      {"s\xC3\xBA"
       "bor",
       true, true},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", true, true},
      {"s\xFA"
       "bor",
       false, false},
      {"\xC0\xAF", false, false},          // overlong
      {"\xED\xA0\x80", false, false},      // a surrogate
      {"\xF4\x90\x80\x80", false, false},  // above U+10FFFF
      {"ok \xC3", false, false},           // cut short at the end
  };
  for (const Case& c : cases) {
    // Every cut is tried, with both ends included, so Add also gets empty blocks and sequences
    // split between two calls. For the euro sign the cut at 1 gives E2 first and 82 AC after it,
    // and the check has to carry the unfinished sequence over.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      platform::Utf8Check check;
      check.Add(c.bytes.substr(0, cut));
      check.Add(c.bytes.substr(cut));
      // Valid is asked after the last block, as it also has to refuse a sequence still open at the
      // end: "ok \xC3" holds no wrong byte, only a lead byte with nothing after it.
      EXPECT_EQ(check.Valid(), c.valid) << c.bytes << " cut at " << cut;
      // MultiByte is compared for valid texts only; the false in the invalid rows of the table is
      // not an expectation.
      if (c.valid) {
        EXPECT_EQ(check.MultiByte(), c.multiByte) << c.bytes;
      }
    }
  }
  // Random mixtures of ASCII runs, letters, and now and then a broken byte.
  std::mt19937 random(12);
  // The first four pieces are whole characters, the last three are not valid by themselves. The
  // order matters to the loop below, which picks from the first four in even rounds and from all
  // seven in odd ones.
  const std::string_view pieces[] = {"abcdefghijklmnopqrstuvwxyz0123",
                                     "\xC5\xA1",
                                     "\xE2\x82\xAC",
                                     "\xF0\x9F\x98\x80",
                                     "\xC3",
                                     "\x80",
                                     "\xFA"};
  // The generator has a fixed seed, so a failing round comes back on the next run. A text has 0 to
  // 119 pieces, and the empty one counts as valid without multi-byte characters.
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = static_cast<int>(random() % 120);
    for (int i = 0; i < n; ++i) text += pieces[random() % (round % 2 == 0 ? 4 : 7)];
    bool expected = true;
    bool multiByte = false;
    // The expected answer is worked out by walking the text, since it does not follow from the
    // pieces chosen: the broken pieces C3 and 80 next to each other make a valid two-byte
    // character. A length of 0 means that no valid sequence starts here, and the walk ends there,
    // as it could not move on.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t length = platform::Utf8SequenceLength(std::string_view(text).substr(at));
      if (length == 0) {
        expected = false;
        break;
      }
      multiByte = multiByte || length > 1;
      at += length;
    }
    platform::Utf8Check check;
    for (std::size_t at = 0; at < text.size();) {
      // Block sizes run from 0 to 96 bytes, so blocks end inside characters and some are empty. An
      // empty block leaves `at` where it was and the loop draws again.
      const std::size_t size = std::min<std::size_t>(text.size() - at, random() % 97);
      check.Add(std::string_view(text).substr(at, size));
      at += size;
    }
    EXPECT_EQ(check.Valid(), expected) << text;
    if (expected) {
      EXPECT_EQ(check.MultiByte(), multiByte) << text;
    }
    // The check of a whole text in one call has to agree with the one fed in blocks.
    EXPECT_EQ(platform::IsValidUtf8(text), expected) << text;
  }
}

TEST(FileEncoding, EncodingsTheProgramCanEdit) {
  // This has to come first: two null pointers would also be equal, and the comparison on the next
  // line would pass without any encoding found.
  ASSERT_NE(Encoding::Find("iso-8859-2"), nullptr);
  // Pointers are compared, not names: different spellings of one encoding lead to the same object,
  // and the UTF-8 and Windows-1250 names lead to the objects that Utf8() and Cp1250() return.
  EXPECT_EQ(Encoding::Find("iso-8859-2"), Encoding::Find("ISO-8859-2"));
  EXPECT_EQ(Encoding::Find("utf8"), &Encoding::Utf8());
  EXPECT_EQ(Encoding::Find("CP1250"), &Encoding::Cp1250());
  EXPECT_EQ(Encoding::Find("Windows-1250"), &Encoding::Cp1250());  // another name of it
  ASSERT_NE(Encoding::Find("windows-1252"), nullptr);
  // These are real encodings that iconv knows, but in none of them does a byte in the ASCII range
  // reliably stand for that ASCII character. The second byte of a SHIFT_JIS character can be an
  // ASCII letter's value, for instance, and IBM037 places the letters elsewhere. Find refuses them
  // while IsKnownToIconv still says yes, which keeps them apart from the unknown names below.
  for (const char* refused : {"UTF-16", "UTF-32", "SHIFT_JIS", "IBM037", "ISO-2022-JP"}) {
    EXPECT_EQ(Encoding::Find(refused), nullptr) << refused;
    EXPECT_TRUE(Encoding::IsKnownToIconv(refused)) << refused;
  }
  // The //TRANSLIT suffix is an instruction to GNU iconv to spell a character with others when the
  // target lacks it. A name that carries it is not accepted as an encoding, as texts must convert
  // exactly or not at all.
  for (const char* unknown : {"no-such-code-page", "CP1250//TRANSLIT", ""}) {
    EXPECT_EQ(Encoding::Find(unknown), nullptr) << unknown;
    EXPECT_FALSE(Encoding::IsKnownToIconv(unknown)) << unknown;
  }
}

TEST(FileEncoding, TextsIntoEncodingsCheckTheirRoundTrip) {
  const Encoding& cp1250 = Encoding::Cp1250();
  const Encoding& iso2 = *Encoding::Find("ISO-8859-2");
  const Encoding& utf8 = Encoding::Utf8();
  const std::string tagged = "x" + std::string(kTagA) + "y";
  struct Case {
    // The same letters have different bytes in the two code pages, and one byte can mean different
    // letters: BE is ľ in Windows-1250 and ž in ISO-8859-2. Bytes made for the wrong encoding
    // would therefore change the text without any error.
    const Encoding& encoding;
    std::string utf8;
    // nullopt means that the text is refused as a whole. It is not the same as an empty string,
    // which is the proper result for an empty text.
    std::optional<std::string> bytes;
  } cases[] = {
      {cp1250, "ťažký ľad",
       "\x9D"
       "a\x9Ek\xFD \xBE"
       "ad"},
      {iso2, "ťažký ľad",
       "\xBB"
       "a\xBEk\xFD \xB5"
       "ad"},
      {utf8, "ťažký ľad", "ťažký ľad"},
      {cp1250, "€", "\x80"},
      {iso2, "€", std::nullopt},
      {cp1250, tagged, std::nullopt},  // iconv would drop the tag character
      {iso2, tagged, std::nullopt},
      {utf8, tagged, tagged},
      {cp1250, "\xC3", std::nullopt},  // not UTF-8
      {utf8, "\xC3", std::nullopt},
      {cp1250, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.encoding.FromUtf8(c.utf8), c.bytes) << c.encoding.Name() << " " << c.utf8;
  }
  // The separate conversion function has to refuse the tag character just as Encoding::FromUtf8
  // does.
  EXPECT_EQ(platform::Utf8ToCp1250(tagged), std::nullopt);
}

// Every character of Unicode goes into a code page as the one byte that reads back as it,
// or not at all: nothing is dropped, replaced or spelt with other characters.
TEST(FileEncoding, EveryCharacterIntoACodePageOrNone) {
  for (const char* name : {"CP1250", "ISO-8859-2"}) {
    const Encoding& encoding = *Encoding::Find(name);
    int assigned = 0;
    // Counts the bytes that stand for a character. An empty string from ByteToUtf8 marks a byte
    // the code page leaves unassigned.
    for (int b = 0; b < 256; ++b)
      assigned += encoding.ByteToUtf8(static_cast<unsigned char>(b)).empty() ? 0 : 1;
    int taken = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      // Surrogates are not characters and have no valid UTF-8 form, so they are left out of the
      // walk.
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      std::string utf8;
      if (c < 0x80) {
        // The braces store one char even when it is NUL, so U+0000 is tried as a text of one byte
        // and not as an empty one.
        utf8 = {static_cast<char>(c)};
      } else if (c < 0x800) {
        utf8 = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
      } else if (c < 0x10000) {
        // The UTF-8 bytes are put together by hand, six bits to each trailing byte. For U+20AC the
        // top four bits give E0|2 = E2, the middle six 80|02 = 82 and the low six 80|2C = AC.
        utf8 = {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
      } else {
        utf8 = {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
      }
      const std::optional<std::string> bytes = encoding.FromUtf8(utf8);
      if (!bytes) continue;
      ++taken;
      // The size has to be exactly one before the first byte is read below. It also catches a
      // character that was dropped, with size 0, or spelt with several others.
      ASSERT_EQ(bytes->size(), 1u) << name << " U+" << std::hex << static_cast<unsigned>(c);
      ASSERT_EQ(encoding.ByteToUtf8(static_cast<unsigned char>((*bytes)[0])), utf8)
          << name << " U+" << std::hex << static_cast<unsigned>(c);
    }
    // Every character taken has read back from its own byte, so no two of them share one. Equal
    // counts then mean that every assigned byte is reached, and a character refused by mistake
    // would leave `taken` too small.
    EXPECT_EQ(taken, assigned) << name;
  }
}

// The tag rule's letter pairs are the same in every encoding.
TEST(FileEncoding, UpperCasingHasTheSameLetterPairsInEveryEncoding) {
  std::array<std::string_view, 256> decoded;
  for (int b = 0; b < 256; ++b)
    decoded[b] = Encoding::Cp1250().ByteToUtf8(static_cast<unsigned char>(b));
  // The table worked out from what the Windows-1250 bytes decode to has to equal the ready-made
  // constant, so a change to the letter pairs has to be made in both.
  EXPECT_EQ(UpperCaseTableFor(decoded), detail::kUpperCaseCE);

  // The last four letters, öűść, stand unchanged in `upper`: they have capitals in Unicode, but
  // the rule has no pair for them. A general upper-casing function in its place would fail here.
  const std::string lower = "abcxyz šťžľŕáäĺčéěíďňóôőřůúüý öűść";
  const std::string upper = "ABCXYZ ŠŤŽĽŔÁÄĹČÉĚÍĎŇÓÔŐŘŮÚÜÝ öűść";
  EXPECT_EQ(UpperCase(lower, UpperCasing::Utf8()), upper);
  EXPECT_EQ(UpperCase(*platform::Utf8ToCp1250(lower), UpperCasing()),
            *platform::Utf8ToCp1250(upper));
  const Encoding& iso2 = *Encoding::Find("ISO-8859-2");
  // `decoded` is filled again for ISO-8859-2, so the table made from it puts the same letter pairs
  // at that code page's bytes: ť to Ť is BB to AB there, and 9D to 8D in Windows-1250.
  for (int b = 0; b < 256; ++b) decoded[b] = iso2.ByteToUtf8(static_cast<unsigned char>(b));
  const auto table = UpperCaseTableFor(decoded);
  EXPECT_EQ(UpperCase(*iso2.FromUtf8(lower), UpperCasing(table)), *iso2.FromUtf8(upper));
  // A broken sequence is left as it is, and the ASCII after it still changes.
  EXPECT_EQ(UpperCase("\xC5z\xC5", UpperCasing::Utf8()), "\xC5Z\xC5");
}

// ---------------------------------------------------------------------------
// Whole runs

// Keeps the rows as the user reads them (decoded from each file's encoding, a byte it
// does not hold as \xHH) and the messages, dropping the rows of a file not replaced.
class Reader final : public BatchObserver {
 public:
  std::vector<std::string> rows;  // "before > after"
  std::vector<std::string> messages;

  void OnEmptyField(std::string_view) override {}
  void OnRunBegin() override {}
  void OnMissingFile(std::string_view, std::string_view message) override { Message(message); }
  // Remembers where this file's rows begin, so that a refusal can take them back. There is one
  // start, that of the file begun last, so a refused file has to get its outcome before another
  // file begins.
  void OnFileBegin(std::string_view) override { fileStart_ = rows.size(); }
  // The rows are decoded to strings of their own at once, with the encoding that the record names,
  // as files in one run can differ in it.
  void OnChange(const ChangeRecord& record) override {
    rows.push_back(Decode(record.lineBefore, *record.encoding) + " > " +
                   Decode(record.lineAfter, *record.encoding));
  }
  void OnFileReplaced() override {}
  void OnFileNotReplaced(std::string_view message) override {
    // Changes are told while the file is being read, before it is known whether the file will be
    // replaced. The rows gathered since OnFileBegin are dropped here, because they describe
    // changes the file on disk did not get.
    rows.resize(fileStart_);
    Message(message);
  }
  void OnRunEnd() noexcept override {}
  [[nodiscard]] bool HasChanges() const override { return !rows.empty(); }
  void OnNoChanges(std::string_view) override {}
  void OnReport() override {}

  // Turns a line's bytes into UTF-8 one character at a time. In a code page each byte is looked up
  // by itself; in UTF-8 a byte from 80 up starts a sequence that is copied whole. What cannot be
  // read becomes visible hex, so byte 81 in Windows-1250 comes out as the four characters \x81.
  static std::string Decode(std::string_view bytes, const Encoding& encoding) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
      const auto b = static_cast<unsigned char>(bytes[at]);
      std::size_t length = 1;
      std::string_view form = encoding.ByteToUtf8(b);
      if (encoding.IsUtf8() && b >= 0x80) {
        length = platform::Utf8SequenceLength(bytes.substr(at));
        // The form is taken while the length may still be 0, so a broken sequence gives an empty
        // form and is shown as hex below. Only then is the length raised to 1, to step over that
        // one byte; without it the loop would never end.
        form = bytes.substr(at, length);
        if (length == 0) length = 1;
      }
      if (form.empty()) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        out += hex;
      } else {
        out += form;
      }
      at += length;
    }
    return out;
  }

 private:
  void Message(std::string_view message) { messages.emplace_back(message); }
  std::size_t fileStart_ = 0;
};

// The tag name and attribute text keep their defaults, with which a bare <html> becomes <html
// lang="sk">, as the expected bytes in the cases show.
RewriteSettings ReplaceAndTag(std::string search, std::string replacement) {
  RewriteSettings settings = ReplaceRule(std::move(search), std::move(replacement));
  settings.tagRule = true;
  return settings;
}

RewriteSettings Tag(std::string name, std::string attribute) {
  RewriteSettings settings;
  settings.tagRule = true;
  settings.tagName = std::move(name);
  settings.attributeText = std::move(attribute);
  return settings;
}

// One small file per case, each run alone with texts that hold Slovak letters: the exact
// bytes the file holds afterwards, the rows as the user reads them, and the messages.
TEST(FileEncoding, EachFileInItsOwnEncoding) {
  // The text reads as "Ahojsvet" once the tag character is dropped, and that is just what the
  // files of the two cases hold. A conversion that loses the character would find a match and
  // rewrite them.
  const std::string tagged = "Ahoj" + std::string(kTagA) + "svet";
  struct Case {
    const char* what;
    // Inputs with NULs are given with their length. In the two byte 1,024 cases the comment and
    // the meta tag take 4 + 992 + 3 + 25 = 1,024 bytes, so the declaration is just inside the part
    // searched. One more dash makes 1,025, the closing bracket falls outside, and the file is
    // taken for Windows-1250, where BB is not ť and nothing matches.
    std::string input;
    // The texts are given in UTF-8 and have to be converted to each file's encoding before they
    // are looked for: "súbor" is sought as 73 FA 62 6F 72 in a Windows-1250 file and with C3 BA
    // for the ú in a UTF-8 one.
    RewriteSettings settings;
    // A rewritten file has CR LF after every line, also where the input had LF alone or no line
    // end at all: a file of just the mark comes out as the mark and an empty line.
    std::string output;  // the input again: the file was not rewritten
    // The rows show which encoding was chosen. In the last case the lone 81 makes the file invalid
    // as UTF-8, so all of it is read as Windows-1250 and the bytes C3 BA appear as Ăş, not as ú.
    std::vector<std::string> rows;
    std::vector<std::string> messages;  // "%s" stands for the file's name
  } cases[] = {
      {"UTF-8 without a mark",
       "<p>Ahoj svet, súbor je tu</p>\n",
       ReplaceRule("súbor", "dokument môj"),
       "<p>Ahoj svet, dokument môj je tu</p>\r\n",
       {"<p>Ahoj svet, súbor je tu</p> > <p>Ahoj svet, dokument môj je tu</p>"},
       {}},
      {"UTF-8 with a mark",
       "\xEF\xBB\xBF<html>\r\n<p>súbor</p>",
       ReplaceAndTag("súbor", "dokument môj"),
       "\xEF\xBB\xBF<html lang=\"sk\">\r\n<p>dokument môj</p>\r\n",
       {"<html> > <html lang=\"sk\">", "<p>súbor</p> > <p>dokument môj</p>"},
       {}},
      {"a mark alone",
       "\xEF\xBB\xBF",
       ReplaceRule("súbor", "dokument môj"),
       "\xEF\xBB\xBF\r\n",
       {},
       {}},
      {"UTF-8 declared, pure ASCII",
       "<meta charset=\"utf-8\">\r\n<p>subor</p>\r\n",
       ReplaceRule("subor", "súbor môj"),
       "<meta charset=\"utf-8\">\r\n<p>súbor môj</p>\r\n",
       {"<p>subor</p> > <p>súbor môj</p>"},
       {}},
      {"Windows-1250 with Slovak letters",
       "<p>Ahoj svet, s\xFA"
       "bor je tu</p>\r\n",
       ReplaceRule("súbor", "dokument môj"),
       "<p>Ahoj svet, dokument m\xF4j je tu</p>\r\n",
       {"<p>Ahoj svet, súbor je tu</p> > <p>Ahoj svet, dokument môj je tu</p>"},
       {}},
      {"ISO-8859-2 declared",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\">\r\n"
       "<p>\xBB"
       "a\xBEk\xFD s\xFA"
       "bor</p>\r\n",
       ReplaceRule("súbor", "ľad"),
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\">\r\n"
       "<p>\xBB"
       "a\xBEk\xFD \xB5"
       "ad</p>\r\n",
       {"<p>ťažký súbor</p> > <p>ťažký ľad</p>"},
       {}},
      {"Windows-1250 declared",
       "<meta charset=windows-1250>\n<p>\x9D"
       "a\x9Ek\xFD s\xFA"
       "bor</p>\n",
       ReplaceRule("súbor", "ľad"),
       "<meta charset=windows-1250>\r\n<p>\x9D"
       "a\x9Ek\xFD \xBE"
       "ad</p>\r\n",
       {"<p>ťažký súbor</p> > <p>ťažký ľad</p>"},
       {}},
      {"a letter Windows-1250 declared cannot hold",
       "<meta charset=\"Windows-1250\">\r\n",
       ReplaceRule("a", "ő€ą→"),
       "<meta charset=\"Windows-1250\">\r\n",
       {},
       {"Súbor %s je v kódovaní Windows-1250, v ktorom sa nový text nedá zapísať, a preto nebol "
        "zmenený."}},
      {"a UTF-16 mark",
       std::string("\xFF\xFE<\0p\0>\0", 8),
       ReplaceRule("súbor", "dokument môj"),
       std::string("\xFF\xFE<\0p\0>\0", 8),
       {},
       {"Súbor %s je v kódovaní UTF-16, ktoré program nevie upravovať, a preto nebol zmenený."}},
      {"a UTF-32 mark",
       std::string("\xFF\xFE\0\0<\0\0\0", 8),
       ReplaceRule("súbor", "dokument môj"),
       std::string("\xFF\xFE\0\0<\0\0\0", 8),
       {},
       {"Súbor %s je v kódovaní UTF-32, ktoré program nevie upravovať, a preto nebol zmenený."}},
      {"UTF-16 without a mark",
       std::string("<\0p\0>\0\n\0s\0\xFA\0", 12),
       ReplaceRule("p", "q"),
       std::string("<\0p\0>\0\n\0s\0\xFA\0", 12),
       {},
       {"Súbor %s je v kódovaní UTF-16, ktoré program nevie upravovať, a preto nebol zmenený."}},
      {"UTF-16BE without a mark",
       std::string("\0<\0p\0>\0\n", 8),
       ReplaceRule("p", "q"),
       std::string("\0<\0p\0>\0\n", 8),
       {},
       {"Súbor %s je v kódovaní UTF-16, ktoré program nevie upravovať, a preto nebol zmenený."}},
      {"UTF-32 without a mark",
       std::string("<\0\0\0p\0\0\0\n\0\0\0", 12),
       ReplaceRule("p", "q"),
       std::string("<\0\0\0p\0\0\0\n\0\0\0", 12),
       {},
       {"Súbor %s je v kódovaní UTF-32, ktoré program nevie upravovať, a preto nebol zmenený."}},
      {"a declaration ending at byte 1,024",
       "<!--" + std::string(992, '-') +
           "--><meta charset=iso-8859-2>\r\n<p>\xBB"
           "ad</p>\r\n",
       ReplaceRule("ťad", "ľad"),
       "<!--" + std::string(992, '-') +
           "--><meta charset=iso-8859-2>\r\n<p>\xB5"
           "ad</p>\r\n",
       {"<p>ťad</p> > <p>ľad</p>"},
       {}},
      {"a declaration ending past byte 1,024",
       "<!--" + std::string(993, '-') +
           "--><meta charset=iso-8859-2>\r\n<p>\xBB"
           "ad</p>\r\n",
       ReplaceRule("ťad", "ľad"),
       "<!--" + std::string(993, '-') +
           "--><meta charset=iso-8859-2>\r\n<p>\xBB"
           "ad</p>\r\n",
       {},
       {}},
      {"invalid UTF-8 declared UTF-8",
       "<meta charset=\"utf-8\">\r\n<p>s\xFA"
       "bor</p>\r\n",
       ReplaceRule("súbor", "dokument môj"),
       "<meta charset=\"utf-8\">\r\n<p>dokument m\xF4j</p>\r\n",
       {"<p>súbor</p> > <p>dokument môj</p>"},
       {}},
      // Not "Ahojsvet", which iconv would make of it: a text Windows-1250 cannot hold.
      {"a tag character, Windows-1250",
       "<p>Ahojsvet s\xFA"
       "bor</p>\r\n",
       ReplaceRule(tagged, "x"),
       "<p>Ahojsvet s\xFA"
       "bor</p>\r\n",
       {},
       {}},
      {"a tag character, UTF-8",
       "<p>Ahojsvet súbor</p>\r\n",
       ReplaceRule(tagged, "súbor"),
       "<p>Ahojsvet súbor</p>\r\n",
       {},
       {}},
      {"a letter ISO-8859-2 cannot hold",
       "<meta charset=\"ISO-8859-2\">\r\n<p>s\xFA"
       "bor</p>\r\n",
       ReplaceRule("súbor", "€"),
       "<meta charset=\"ISO-8859-2\">\r\n<p>s\xFA"
       "bor</p>\r\n",
       {},
       {"Súbor %s je v kódovaní ISO-8859-2, v ktorom sa nový text nedá zapísať, a preto nebol "
        "zmenený."}},
      {"a declared code page the program cannot edit",
       "<meta charset=\"shift_jis\">\r\n",
       ReplaceRule("a", "b"),
       "<meta charset=\"shift_jis\">\r\n",
       {},
       {"Súbor %s je v kódovaní SHIFT_JIS, ktoré program nevie upravovať, a preto nebol "
        "zmenený."}},
      {"the tag rule's letter pairs in UTF-8",
       "<ťag>\r\n<Ťag>\r\n<ťag >\r\n",
       Tag("ŤAG", "title=\"ľad\""),
       "<ťag title=\"ľad\">\r\n<Ťag title=\"ľad\">\r\n<ťag >\r\n",
       {"<ťag> > <ťag title=\"ľad\">", "<Ťag> > <Ťag title=\"ľad\">"},
       {}},
      {"the tag rule's letter pairs in ISO-8859-2",
       "<meta charset=iso-8859-2>\r\n<\xBB"
       "ag>\r\n",
       Tag("ŤAG", "title=\"ľad\""),
       "<meta charset=iso-8859-2>\r\n<\xBB"
       "ag title=\"\xB5"
       "ad\">\r\n",
       {"<ťag> > <ťag title=\"ľad\">"},
       {}},
      {"the tag rule's letter pairs in Windows-1250",
       "<\x9D"
       "ag>\r\n",
       Tag("ŤAG", "title=\"ľad\""),
       "<\x9D"
       "ag title=\"\xBE"
       "ad\">\r\n",
       {"<ťag> > <ťag title=\"ľad\">"},
       {}},
      {"an unassigned byte stays visible",
       "<p>s\xC3\xBA"
       "bor \x81</p>\r\n",
       ReplaceRule("bor", "bory"),
       "<p>s\xC3\xBA"
       "bory \x81</p>\r\n",
       {"<p>sĂşbor \\x81</p> > <p>sĂşbory \\x81</p>"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    dir.Create("f.html", c.input);
    const std::vector<std::string> names = {dir.Path("f.html")};
    Reader reader;
    RunBatch(names, c.settings, reader);
    EXPECT_EQ(dir.Read("f.html"), c.output);
    // The folder may hold nothing but the file itself, so no temporary file is left after a
    // rewrite or a refusal.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"f.html"});
    EXPECT_EQ(reader.rows, c.rows);
    std::vector<std::string> messages;
    // The folder's path differs from run to run, so it is put into the expected message here. Each
    // expected message has to contain "%s".
    for (const std::string& m : c.messages) {
      const std::size_t at = m.find("%s");
      messages.push_back(m.substr(0, at) + names[0] + m.substr(at + 2));
    }
    EXPECT_EQ(reader.messages, messages);
  }
}

// With only ASCII texts every ASCII-compatible file comes out as it does when it is taken
// for Windows-1250, whatever its encoding; a forced encoding holds for every file.
TEST(FileEncoding, AsciiTextsAndForcedEncodings) {
  RewriteSettings ascii = ReplaceAndTag("bor", "BOR");
  ascii.spaceRule = true;
  // Left to itself, the program takes the first input for UTF-8 because its bytes are valid, the
  // second for ISO-8859-2 by its declaration, and the third for Windows-1250 because of the lone
  // FA.
  const std::string inputs[] = {
      "<HTML>\r\n  <p>\r\n      s\xC3\xBA"
      "bor\n",
      "<meta charset=iso-8859-2>\r\n<html>\r\n<p>s\xFA"
      "bor \xBB</p>",
      "\t<html>\n\t\t\t\xFA"
      "bor\r\n\x1A",
  };
  for (const std::string& input : inputs) {
    TempFolder dir;
    dir.Create("auto.html", input);
    dir.Create("cp1250.html", input);
    Reader automatic;
    Reader forced;
    RunBatch(std::vector<std::string>{dir.Path("auto.html")}, ascii, automatic);
    RunBatch(std::vector<std::string>{dir.Path("cp1250.html")}, ascii, forced,
             RunOptions{.encoding = "CP1250"});
    EXPECT_EQ(dir.Read("auto.html"), dir.Read("cp1250.html")) << input;
    // Only the number of rows is compared, as their text differs by decoding: C3 BA is ú in the
    // UTF-8 run and Ăş in the forced one.
    EXPECT_EQ(automatic.rows.size(), forced.rows.size()) << input;
  }

  // Forced ISO-8859-2 on a file that says nothing; forced UTF-8 still knows the mark.
  TempFolder dir;
  dir.Create("iso.html", "<p>\xBB"
                         "a\xBEk\xFD</p>\r\n");
  dir.Create("mark.html", "\xEF\xBB\xBF<html>\r\n");
  Reader reader;
  RewriteSettings settings = ReplaceAndTag("ťažký", "ľad");
  RunBatch(std::vector<std::string>{dir.Path("iso.html"), dir.Path("mark.html")}, settings, reader,
           RunOptions{.encoding = "iso-8859-2"});
  EXPECT_EQ(dir.Read("iso.html"), "<p>\xB5"
                                  "ad</p>\r\n");
  EXPECT_EQ(dir.Read("mark.html"), "\xEF\xBB\xBF<html>\r\n");  // the mark is a line's text there
  EXPECT_EQ(reader.rows, std::vector<std::string>{"<p>ťažký</p> > <p>ľad</p>"});
  Reader utf8;
  // The run before left mark.html as it was, so this one starts from the same bytes. Now the mark
  // is recognised and set apart from the first line, and the tag rule finds <html>.
  RunBatch(std::vector<std::string>{dir.Path("mark.html")}, settings, utf8,
           RunOptions{.encoding = "UTF-8"});
  EXPECT_EQ(dir.Read("mark.html"), "\xEF\xBB\xBF<html lang=\"sk\">\r\n");
  // A forced encoding that cannot be edited ends the call with an exception, while a file found to
  // be UTF-16 by its own bytes is only refused with a message.
  EXPECT_THROW(RunBatch(std::vector<std::string>{dir.Path("mark.html")}, settings, utf8,
                        RunOptions{.encoding = "UTF-16"}),
               std::runtime_error);
}

// A text a file's encoding cannot hold refuses the file only where a rule would put it in:
// a search text or a tag name it cannot hold occurs nowhere; a replacement or attribute
// text refuses the file once a line would take it, and that file's rows do not hold.
TEST(FileEncoding, UnencodableTextsRefuseOnlyWhereTheyWouldGo) {
  // The space rule is on so that page gets a changed line, and thus a row, that has to disappear
  // when the file is refused.
  const auto replace = [](const char* search, const char* replacement) {
    RewriteSettings s = ReplaceRule(search, replacement);
    s.spaceRule = true;
    return s;
  };
  // The space rule stays off here, so the line with three blanks is expected unchanged. The
  // replace texts matter to one case, where <x> becomes <html> first and the tag rule then works
  // on that result.
  const auto tag = [](const char* name, const char* attribute, const char* search = "",
                      const char* replacement = "") {
    RewriteSettings s = ReplaceRule(search, replacement);
    s.tagRule = true;
    s.tagName = name;
    s.attributeText = attribute;
    return s;
  };
  // A list of pairs, the space rule on.
  const auto pairs = [](std::vector<Replacement> list) {
    RewriteSettings s;
    s.replaceRule = true;
    s.spaceRule = true;
    // The pairs are applied in order, each to the line as the earlier ones left it. With a to é
    // and then é to 中, the line with "a" gets an é, the second pair finds it, and the file is
    // refused. With a to b and then a to 中, no "a" is left for the second pair, so 中 is never
    // needed.
    s.replacements = std::move(list);
    return s;
  };
  const std::string page = "<html>\n<p>\n   a\n</p>\n";  // Windows-1250: nothing else said
  // What page becomes through the space rule and the new line ends alone. A case that expects it
  // says that the text which cannot be encoded neither matched nor stopped the other rules.
  const std::string rewritten = "<html>\r\n<p>\r\n&nbsp;&nbsp;&nbsp;a\r\n</p>\r\n";
  const char* kNew =
      "Súbor %s je v kódovaní Windows-1250, v ktorom sa nový text nedá zapísať, a preto nebol "
      "zmenený.";
  // The attribute text has a message of its own, so the cases also check which of the two texts is
  // named as the reason.
  const char* kAttribute =
      "Súbor %s je v kódovaní Windows-1250, v ktorom sa text vlastnosti nedá zapísať, a preto "
      "nebol zmenený.";
  const struct {
    const char* what;
    RewriteSettings settings;
    std::string input, output;
    const char* message;  // "%s" the name; empty: none
  } cases[] = {
      {"a search text it cannot hold", replace("中", "b"), page, rewritten, ""},
      {"a replacement with its search text absent", replace("é", "è"), page, rewritten, ""},
      {"a replacement where its search text is", replace("a", "è"), page, page, kNew},
      {"the search text on the last line", replace("</p>", "è"), page, page, kNew},
      {"a tag name it cannot hold", tag("中", "x"), page, "<html>\r\n<p>\r\n   a\r\n</p>\r\n", ""},
      {"an attribute with no bare tag", tag("html", "è"), "<html lang=x>\n", "<html lang=x>\r\n",
       ""},
      {"an attribute for a bare tag", tag("html", "è"), page, page, kAttribute},
      {"an attribute for a tag the replacement makes", tag("html", "è", "<x>", "<html>"), "<x>\n",
       "<x>\n", kAttribute},
      {"an attribute, the tag in another case", tag("HTML", "è"), "<p>\n<Html>\n", "<p>\n<Html>\n",
       kAttribute},
      {"a list: a pair whose search text it cannot hold is passed over",
       pairs({{"中", "x"}, {"a", "b"}}), page, "<html>\r\n<p>\r\n&nbsp;&nbsp;&nbsp;b\r\n</p>\r\n",
       ""},
      {"a list: a replacement with its search text absent", pairs({{"é", "中"}, {"a", "b"}}), page,
       "<html>\r\n<p>\r\n&nbsp;&nbsp;&nbsp;b\r\n</p>\r\n", ""},
      {"a list: a replacement where an earlier pair puts its search text",
       pairs({{"a", "é"}, {"é", "中"}}), page, page, kNew},
      {"a list: a replacement where an earlier pair took its search text away",
       pairs({{"a", "b"}, {"a", "中"}}), page, "<html>\r\n<p>\r\n&nbsp;&nbsp;&nbsp;b\r\n</p>\r\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    dir.Create("f.html", c.input);
    Reader reader;
    RunBatch(std::vector<std::string>{dir.Path("f.html")}, c.settings, reader);
    EXPECT_EQ(dir.Read("f.html"), c.output);
    std::vector<std::string> messages;
    // An empty message stands for a file that was not refused, and the list of messages has to be
    // empty then.
    if (*c.message != '\0') {
      std::string message = c.message;
      message.replace(message.find("%s"), 2, dir.Path("f.html"));
      messages.push_back(message);
      EXPECT_TRUE(reader.rows.empty());  // the rows of the space rule before it do not hold
    }
    EXPECT_EQ(reader.messages, messages);
  }
}

// A forced encoding is checked as a decided one is: a file it cannot read, and a UTF-16 or
// UTF-32 file, are left as they were, told.
TEST(FileEncoding, ForcedEncodingsAreChecked) {
  // The lengths are needed because a string made from a plain literal ends at the first NUL:
  // wide32 would be empty. They also leave out the literal's closing NUL, which would spoil the
  // whole number of units.
  const std::string wide16("<\0p\0>\0\n\0", 8);
  const std::string wide32("\0\0\0<\0\0\0p\0\0\0\n", 12);
  // A forced UTF-8 file is refused for an invalid byte, also when a character is cut short at its
  // very end. With the UTF-8 mark in front the same kind of byte is let through and kept: the E8
  // is still there in the output, and only "Rust" has changed.
  const struct {
    const char* encoding;
    std::string input;
    std::string output;   // the input again: not rewritten
    const char* message;  // "%s" the name; empty: none
  } cases[] = {
      {"UTF-8",
       "<p>Rust \xE8"
       "aj</p>\n",
       "<p>Rust \xE8"
       "aj</p>\n",
       "Súbor %s nie je zapísaný v kódovaní UTF-8, a preto nebol zmenený."},
      {"UTF-8", "<p>Rust čaj</p>\n\xC4", "<p>Rust čaj</p>\n\xC4",  // cut short at the end
       "Súbor %s nie je zapísaný v kódovaní UTF-8, a preto nebol zmenený."},
      {"UTF-8", "<p>Rust čaj</p>\n", "<p>Rustík čaj</p>\r\n", ""},
      {"UTF-8", "\xEF\xBB\xBF<p>Rust \xE8</p>\n", "\xEF\xBB\xBF<p>Rustík \xE8</p>\r\n", ""},
      {"CP1250",
       "<p>Rust \xE8"
       "aj</p>\n",
       "<p>Rust\xEDk \xE8"
       "aj</p>\r\n",
       ""},
      {"UTF-8", wide16, wide16,
       "Súbor %s je v kódovaní UTF-16, ktoré program nevie upravovať, a preto nebol zmenený."},
      {"ISO-8859-2", wide32, wide32,
       "Súbor %s je v kódovaní UTF-32, ktoré program nevie upravovať, a preto nebol zmenený."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TempFolder dir;
    dir.Create("f.html", c.input);
    Reader reader;
    RunBatch(std::vector<std::string>{dir.Path("f.html")}, ReplaceRule("Rust", "Rustík"), reader,
             RunOptions{.encoding = c.encoding});
    EXPECT_EQ(dir.Read("f.html"), c.output);
    std::vector<std::string> messages;
    if (*c.message != '\0') {
      std::string message = c.message;
      message.replace(message.find("%s"), 2, dir.Path("f.html"));
      messages.push_back(message);
    }
    EXPECT_EQ(reader.messages, messages);
  }
}

// A file valid as UTF-8 up to its last few bytes is not taken for UTF-8: the whole file
// decides, not its start.
TEST(FileEncoding, TheWholeFileDecides) {
  TempFolder dir;
  std::string input;
  while (input.size() < 3 * 1024 * 1024) input += "<p>súbor</p>\r\n";
  // One FA on the last line makes all of late.html Windows-1250. The ú of the lines before it is
  // C3 BA, which does not match the searched FA, so those lines stay as they are and the last line
  // alone changes.
  dir.Create("late.html", input + "<p>s\xFA"
                                  "bor</p>\r\n");
  dir.Create("utf8.html", input);
  Reader reader;
  RunBatch(std::vector<std::string>{dir.Path("late.html"), dir.Path("utf8.html")},
           ReplaceRule("súbor", "ľad"), reader);
  // Compared whole without printing: the texts are megabytes long.
  EXPECT_TRUE(dir.Read("late.html") == input + "<p>\xBE"
                                               "ad</p>\r\n");
  std::string expected;
  // A line has 15 bytes: 3 for <p>, 6 for súbor with its two-byte ú, 4 for </p> and 2 for CR LF.
  // The input is made of whole lines, so the division gives their exact number, 209,716.
  for (std::size_t i = 0; i < input.size() / 15; ++i) expected += "<p>ľad</p>\r\n";
  EXPECT_TRUE(dir.Read("utf8.html") == expected);
  // One row comes from late.html and one from each line of utf8.html. The first and last rows
  // therefore belong to different files and encodings, yet have to read the same once decoded.
  ASSERT_EQ(reader.rows.size(), 1 + input.size() / 15);
  EXPECT_EQ(reader.rows.front(), "<p>súbor</p> > <p>ľad</p>");
  EXPECT_EQ(reader.rows.back(), "<p>súbor</p> > <p>ľad</p>");
}

}  // namespace
}  // namespace ossel
