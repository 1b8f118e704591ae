// GBK <-> UTF-16, the way texts cross the runtime.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "safeurl/platform/encoding/gbk_utf16.h"

namespace platform::encoding {
namespace {

// Bad input never fails the call: each byte that starts no valid pair becomes one U+FFFD, and
// reading resumes at the very next byte. So "\xd6\x20z" loses only 0xd6 and keeps the space and z,
// and the pair after 0xff still decodes.
TEST(GbkUtf16Test, GbkToUtf16) {
  struct Case {
    const char* what;
    // The zero-byte row passes its length by hand, since a view made from a plain literal would
    // end at the zero.
    std::string_view gbk;
    std::u16string_view utf16;
  };
  for (const Case& c : {
           Case{"empty", "", u""},
           Case{"ascii", "Hello, world", u"Hello, world"},
           Case{"chinese", "\xd6\xd0\xce\xc4", u"\u4e2d\u6587"},
           Case{"mixed",
                "a\xd6\xd0"
                "b\xce\xc4"
                "c",
                u"a\u4e2db\u6587c"},
           Case{"second byte below 0x80", "\x81\x40", u"\u4e02"},
           Case{"euro sign", "\x80", u"\u20ac"},
           Case{"full-width space", "\xa1\xa1", u"\u3000"},
           Case{"zero byte passes", std::string_view("a\0b", 3), std::u16string_view(u"a\0b", 3)},
           Case{"lone lead byte at end", "ab\xd6", u"ab\ufffd"},
           Case{"lead byte with bad second", "\xd6\x20z", u"\ufffd z"},
           Case{"only bad bytes", "\xff\xff\xff\xff", u"\ufffd\ufffd\ufffd\ufffd"},
           Case{"0xff", "\xff\xd6\xd0", u"\ufffd\u4e2d"},
       }) {
    EXPECT_EQ(gbk_to_utf16(c.gbk), c.utf16) << c.what;
  }
}

// Loss is counted in characters, not units: the two units of U+1F600 give one '?', while a lone
// surrogate gives its own and leaves the next unit alone.
TEST(GbkUtf16Test, Utf16ToGbkWritesQuestionMarkForWhatGbkLacks) {
  struct Case {
    const char* what;
    std::u16string_view utf16;
    std::string_view gbk;
  };
  for (const Case& c : {
           Case{"empty", u"", ""},
           Case{"ascii", u"plain", "plain"},
           Case{"chinese", u"\u4e2d\u6587", "\xd6\xd0\xce\xc4"},
           Case{"pinyin letter is in gbk", u"\u00e9", "\xa8\xa6"},
           Case{"thai is not", u"a\u0e01b", "a?b"},
           Case{"surrogate pair is one character", u"\U0001F600\u4e2d", "?\xd6\xd0"},
           Case{"lone high surrogate",
                std::u16string_view(u"\xd83d"
                                    u"x",
                                    2),
                "?x"},
           Case{"lone low surrogate at end", std::u16string_view(u"x\xde00", 2), "x?"},
       }) {
    EXPECT_EQ(utf16_to_gbk(c.utf16), c.gbk) << c.what;
    std::string out;
    bool all_held = false;
    utf16_to_gbk(c.utf16, &out, &all_held);
    // The expected flag is read off the table: a '?' in the output stands for a lost character.
    // That works only while no row has a real '?' in its input.
    EXPECT_EQ(all_held, c.gbk.find('?') == std::string_view::npos) << c.what;
  }
}

// What lets a caller skip converting a fully held text back: every character GBK holds comes
// back as itself.
TEST(GbkUtf16Test, EveryHeldCharacterComesBackAsItself) {
  std::string gbk;
  for (unsigned c = 1; c <= 0xFFFF; ++c) {
    // A surrogate on its own is not a character, so there is nothing to hold.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const char16_t unit = static_cast<char16_t>(c);
    bool all_held = false;
    utf16_to_gbk(std::u16string_view(&unit, 1), &gbk, &all_held);
    // Units GBK lacks come out as '?', which could not convert back to them.
    if (all_held) {
      ASSERT_EQ(gbk_to_utf16(gbk), std::u16string(1, unit)) << std::hex << c;
    }
  }
}

TEST(GbkUtf16Test, OutputBuffersAreReplacedNotAppended) {
  std::u16string wide = u"old content";
  gbk_to_utf16("\xd6\xd0", &wide);
  EXPECT_EQ(wide, u"\u4e2d");
  std::string narrow = "old content";
  utf16_to_gbk(u"\u4e2d", &narrow);
  EXPECT_EQ(narrow, "\xd6\xd0");
}

TEST(GbkUtf16Test, ThreadsConvertIndependently) {
  std::string gbk;
  for (int i = 0; i < 2000; ++i) gbk += "x\xd6\xd0";
  // Made before the threads start; they only read it and the source text, so nothing but the
  // counter needs to be atomic.
  const std::u16string expected = gbk_to_utf16(gbk);
  std::vector<std::thread> threads;
  threads.reserve(4);
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (gbk_to_utf16(gbk) != expected || utf16_to_gbk(expected) != gbk) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

// One character that cannot be carried refuses the whole text, even after good ones as in the cut
// "a\xe2\x82". Empty text is a success with an empty value, not a refusal, and a zero byte is
// refused although gbk_to_utf16 passes it.
TEST(GbkUtf16Test, Utf8ToGbkExactRefusesWhatItCannotCarry) {
  EXPECT_EQ(utf8_to_gbk_exact("a\xe4\xb8\xad"), std::optional<std::string>("a\xd6\xd0"));
  EXPECT_EQ(utf8_to_gbk_exact(""), std::optional<std::string>(""));
  for (const std::string& refused : {std::string("\xed\x95\x9c"),      // a Hangul syllable
                                     std::string("\xf0\x9f\x98\x80"),  // an emoji
                                     std::string("a\xe2\x82"),         // cut UTF-8
                                     std::string("\xff"),              // not UTF-8
                                     std::string("a\0b", 3)}) {        // a zero byte
    EXPECT_EQ(utf8_to_gbk_exact(refused), std::nullopt) << refused;
  }
}

}  // namespace
}  // namespace platform::encoding
