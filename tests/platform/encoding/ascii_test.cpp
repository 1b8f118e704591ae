// The ASCII helpers: the case fold (letters only, by value across byte and UTF-16 strings),
// controls, hex digits and trimming (both ends or one).
#include "safeurl/platform/encoding/ascii.h"

#include <gtest/gtest.h>

namespace platform::encoding {
namespace {

TEST(AsciiTest, FoldsLettersOnly) {
  EXPECT_EQ(ascii_lower('Q'), 'q');
  EXPECT_EQ(ascii_upper('q'), 'Q');
  for (char c : {'@', '[', '`', '{', '-', '\xc1', '\xe1', '\xff'}) {
    EXPECT_EQ(ascii_lower(c), c) << int(c);
    EXPECT_EQ(ascii_upper(c), c) << int(c);
  }
  EXPECT_EQ(ascii_lower(u'\u00c9'), u'\u00c9');
  EXPECT_EQ(ascii_lower(u'\uff21'), u'\uff21');  // full-width A
}

TEST(AsciiTest, ComparesWithoutRegardToAsciiCase) {
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_FALSE(ascii_iequals("Accept", "Accep"));
  EXPECT_FALSE(ascii_iequals("\xc1", "\xe1"));
  EXPECT_TRUE(ascii_iequals(u"ADODB.Stream", u"adodb.stream"));
  EXPECT_TRUE(ascii_iequals(u"JScript", "jscript"));
  EXPECT_FALSE(ascii_iequals(u"\u00e9", "\xe9x"));
  // A byte meets the UTF-16 unit of the same value, not a sign-extended one.
  EXPECT_TRUE(ascii_iequals(u"\u00e9", "\xe9"));
  EXPECT_FALSE(ascii_iequals(u"\uffe9", "\xe9"));
}

TEST(AsciiTest, ControlsAreTheC0RangeAndDelOnly) {
  for (char c : {'\0', '\t', '\n', '\r', '\x1f', '\x7f'})
    EXPECT_TRUE(ascii_is_control(c)) << int(c);
  // Bytes of 0x80 or more are parts of characters, whatever the sign of char.
  for (char c : {' ', '~', '\x80', '\xb0', '\xff'}) EXPECT_FALSE(ascii_is_control(c)) << int(c);
}

TEST(AsciiTest, HexDigitsBothWays) {
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(ascii_hex_value(ascii_hex_digit(v)), static_cast<int>(v));
    EXPECT_EQ(ascii_hex_value(ascii_hex_digit(v, false)), static_cast<int>(v));
  }
  EXPECT_EQ(ascii_hex_digit(0xAB), 'B');  // the low four bits only
  for (const char c : {'g', 'G', ' ', '/', ':', '@', '`', '\xb0'})
    EXPECT_EQ(ascii_hex_value(c), -1);
}

TEST(AsciiTest, TrimsBlanksAtBothEndsOnly) {
  EXPECT_EQ(ascii_trim("  a b\r\n"), "a b");
  EXPECT_EQ(ascii_trim(" \t\r\n"), "");
  EXPECT_EQ(ascii_trim(""), "");
  EXPECT_EQ(ascii_trim("\xa1\xa1x"), "\xa1\xa1x");  // a full-width space is not ASCII
  EXPECT_EQ(ascii_trim(u"\t1 \r", u" \t"), u"1 \r");
  EXPECT_EQ(ascii_lower_copy("Example.COM/\xc1"), "example.com/\xc1");
}

TEST(AsciiTest, TrimsOneEndOnly) {
  EXPECT_EQ(ascii_trim_start("  a b \r\n"), "a b \r\n");
  EXPECT_EQ(ascii_trim_end("  a b \r\n"), "  a b");
  EXPECT_EQ(ascii_trim_start(" \t", " \t"), "");
  EXPECT_EQ(ascii_trim_end(" \t", " \t"), "");
  EXPECT_EQ(ascii_trim_end("Name\r \t", " \t"), "Name\r");
  EXPECT_EQ(ascii_trim_start(u"\t 1 ", u" \t"), u"1 ");
  EXPECT_EQ(ascii_trim_end(u"\t 1 ", u" \t"), u"\t 1");
}

}  // namespace
}  // namespace platform::encoding
