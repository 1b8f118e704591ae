/*
 * Checks the conversion between UTF-16 and CESU-8, where each surrogate is written as its own
 * three bytes: U+1F600 is D83D DE00, hence ED A0 BD and ED B8 80. Well-formed rows must convert
 * both ways, while broken bytes are only decoded, to U+FFFD.
 */
#include "cesu8.h"

#include <gtest/gtest.h>

namespace platform::script {
namespace {

TEST(Cesu8, EncodesEachUnitOnItsOwnAndDecodesBack) {
  struct Case {
    std::u16string utf16;
    std::string cesu8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"aZ~", "aZ~"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u4e2d", "\xE4\xB8\xAD"},
      {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
      {u"\xD800", "\xED\xA0\x80"},  // a lone surrogate
      {u"x\xDFFFy", "x\xED\xBF\xBFy"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16_to_cesu8(c.utf16), c.cesu8);
    EXPECT_EQ(cesu8_to_utf16(c.cesu8), c.utf16);
  }
}

TEST(Cesu8, DecodesFourByteSequencesAndReplacesBrokenOnes) {
  EXPECT_EQ(cesu8_to_utf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  // The literal is split because b would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(cesu8_to_utf16("a\x80"
                           "b"),
            u"a\uFFFDb");
  EXPECT_EQ(cesu8_to_utf16("a\xE4\xB8"), u"a\uFFFD");        // truncated
  EXPECT_EQ(cesu8_to_utf16("\xF7\xBF\xBF\xBF"), u"\uFFFD");  // beyond U+10FFFF
  EXPECT_EQ(cesu8_to_utf16("\xFF"
                           "c"),
            u"\uFFFDc");
}

}  // namespace
}  // namespace platform::script
