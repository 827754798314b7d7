/*
 * Checks the conversion between UTF-8 and CP1250 in both directions: a whole text, each of the 256
 * byte values, and input that must be refused with an empty optional.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace ossel::platform {
namespace {

TEST(CodePage, SlovakLettersRoundTrip) {
  const std::string utf8 = "žltý kôň Ľudovít Štúr ďaleko ŕ ĺ ô ä";
  const auto cp = Utf8ToCp1250(utf8);
  ASSERT_TRUE(cp.has_value());
  EXPECT_EQ(cp->size(), 36u);                             // one byte a character
  EXPECT_EQ(static_cast<unsigned char>((*cp)[0]), 0x9E);  // ž
  EXPECT_EQ(Cp1250ToUtf8(*cp), utf8);
}

TEST(CodePage, EveryAssignedByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const auto utf8 = Cp1250ToUtf8(one);
    // These five bytes have no character in the code page, so the string form gives no value and
    // the byte form an empty text. The way back is tried only for the other 251.
    const bool unassigned = b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98;
    EXPECT_EQ(utf8.has_value(), !unassigned) << "byte " << b;
    EXPECT_EQ(Cp1250ByteToUtf8(static_cast<unsigned char>(b)).empty(), unassigned) << "byte " << b;
    if (utf8) {
      EXPECT_EQ(Utf8ToCp1250(*utf8), one) << "byte " << b;
    }
  }
}

TEST(CodePage, RefusesWhatTheCodePageCannotHold) {
  EXPECT_EQ(Utf8ToCp1250("\xE2\x82\xAC"), std::string("\x80"));  // euro sign is there
  EXPECT_FALSE(Utf8ToCp1250("\xE6\x97\xA5").has_value());        // a CJK character is not
  EXPECT_FALSE(Utf8ToCp1250("\xC5").has_value());                // truncated UTF-8
  EXPECT_FALSE(Utf8ToCp1250("\xFF").has_value());                // invalid UTF-8
  EXPECT_EQ(Utf8ToCp1250(""), std::string());
}

}  // namespace
}  // namespace ossel::platform
