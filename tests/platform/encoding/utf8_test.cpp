// The UTF-8 sequence rules: one table of sequences read both strictly and by layout alone, the
// strict reading against the layout one, and the encoder against the decoder over every code
// point.
#include "safeurl/platform/encoding/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::encoding {
namespace {

// Each row reads just the first sequence of its bytes. A length of 0, written {}, means no
// sequence was read; that is how a failure differs from a zero byte, which gives code point 0 with
// length 1.
TEST(Utf8Test, ReadsSequencesStrictlyAndByLayout) {
  struct Case {
    const char* name;
    // An owning string, so that the zero-byte row really holds one byte instead of ending at it.
    std::string bytes;
    Utf8Sequence strict;
    Utf8Sequence layout;
  };
  const Case cases[] = {
      {"empty", "", {}, {}},
      {"ascii, the rest left", "a\xC3\xA9", {'a', 1}, {'a', 1}},
      {"zero byte", std::string(1, '\0'), {0, 1}, {0, 1}},
      {"two bytes", "\xC3\xA9", {0xE9, 2}, {0xE9, 2}},
      {"lowest two-byte", "\xC2\x80", {0x80, 2}, {0x80, 2}},
      {"three bytes", "\xE4\xB8\xAD!", {0x4E2D, 3}, {0x4E2D, 3}},
      {"lowest three-byte", "\xE0\xA0\x80", {0x800, 3}, {0x800, 3}},
      {"last before surrogates", "\xED\x9F\xBF", {0xD7FF, 3}, {0xD7FF, 3}},
      {"first after surrogates", "\xEE\x80\x80", {0xE000, 3}, {0xE000, 3}},
      {"U+FFFF", "\xEF\xBF\xBF", {0xFFFF, 3}, {0xFFFF, 3}},
      {"four bytes", "\xF0\x9F\x98\x80", {0x1F600, 4}, {0x1F600, 4}},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", {0x10FFFF, 4}, {0x10FFFF, 4}},
      {"overlong '/' in two", "\xC0\xAF", {}, {'/', 2}},
      {"overlong U+0000 in two", "\xC0\x80", {}, {0, 2}},
      {"overlong in three", "\xE0\x80\x80", {}, {0, 3}},
      {"overlong U+07FF in three", "\xE0\x9F\xBF", {}, {0x7FF, 3}},
      {"overlong in four", "\xF0\x8F\xBF\xBF", {}, {0xFFFF, 4}},
      {"high surrogate", "\xED\xA0\x80", {}, {0xD800, 3}},
      {"low surrogate", "\xED\xBF\xBF", {}, {0xDFFF, 3}},
      {"U+110000", "\xF4\x90\x80\x80", {}, {0x110000, 4}},
      {"largest four-byte layout", "\xF7\xBF\xBF\xBF", {}, {0x1FFFFF, 4}},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", {}, {}},
      {"0xFF", "\xFF", {}, {}},
      {"stray continuation", "\x80", {}, {}},
      {"two-byte cut short", "\xC3", {}, {}},
      {"three-byte cut short", "\xE4\xB8", {}, {}},
      {"four-byte cut short", "\xF0\x9F\x98", {}, {}},
      {"broken by ascii", "\xE4\x41\xAD", {}, {}},
      {"broken by a lead", "\xE4\xB8\xE4", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Utf8Sequence strict = utf8_decode(c.bytes);
    EXPECT_EQ(unsigned{strict.code_point}, unsigned{c.strict.code_point});
    EXPECT_EQ(strict.length, c.strict.length);
    // The length helper follows the strict reading: an overlong "\xC0\xAF" must give 0 here,
    // though its layout is two bytes long.
    EXPECT_EQ(utf8_sequence_length(c.bytes), c.strict.length);
    const Utf8Sequence layout = utf8_decode_layout(c.bytes);
    EXPECT_EQ(unsigned{layout.code_point}, unsigned{c.layout.code_point});
    EXPECT_EQ(layout.length, c.layout.length);
  }
}

// The strict reading is the layout reading less overlong forms, surrogates and values past
// U+10FFFF: compared over every first and second byte, with continuation and other bytes after
// them, whole and cut short.
TEST(Utf8Test, StrictReadingIsTheLayoutLessWhatUtf8Forbids) {
  // Gives the length the strict decoder should report, worked out from the layout reading.
  // "\xC0\xAF" reads as '/' in two bytes where one is enough, so it gives 0. A failed layout read
  // has length 0, which never equals a shortest form of at least 1, so it gives 0 as well.
  const auto reference = [](std::string_view bytes) {
    const Utf8Sequence s = utf8_decode_layout(bytes);
    const char32_t c = s.code_point;
    const std::size_t shortest = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (s.length != shortest || (c >= 0xD800 && c <= 0xDFFF) || c > kMaxCodePoint) return 0u;
    return static_cast<unsigned>(s.length);
  };
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      // The two ends of the continuation range, and a byte outside it that must break any sequence
      // reaching this far.
      for (const char rest : {'\x80', '\xBF', 'A'}) {
        const std::string whole = {static_cast<char>(first), static_cast<char>(second), rest, rest};
        // Cutting the four bytes at every size checks that a sequence is refused until its last
        // byte is present, and that bytes after a complete one do not change its length.
        for (std::size_t size = 1; size <= whole.size(); ++size) {
          const std::string_view bytes(whole.data(), size);
          const Utf8Sequence got = utf8_decode(bytes);
          ASSERT_EQ(got.length, reference(bytes)) << first << " " << second << " " << size;
          // Code points are compared only for accepted input, because the layout reading still
          // yields a value for forms the strict one refuses.
          if (got.length != 0) {
            ASSERT_EQ(unsigned{got.code_point}, unsigned{utf8_decode_layout(bytes).code_point});
          }
        }
      }
    }
  }
}

TEST(Utf8Test, EncodesEveryCodePointAsTheDecoderReadsIt) {
  // Four bytes hold the longest form. The encoder's return value is the only mark of where the
  // output ends, so the views below are built with it.
  char out[4];
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    const std::size_t length = utf8_encode(c, out);
    const Utf8Sequence back = utf8_decode(std::string_view(out, length));
    if (c >= 0xD800 && c <= 0xDFFF) {
      // The three-byte form CESU-8 uses: readable by layout, refused as UTF-8.
      ASSERT_EQ(length, 3u) << std::hex << static_cast<unsigned>(c);
      ASSERT_EQ(back.length, 0u) << std::hex << static_cast<unsigned>(c);
      ASSERT_EQ(unsigned{utf8_decode_layout(std::string_view(out, length)).code_point}, unsigned{c})
          << std::hex << static_cast<unsigned>(c);
      // Surrogates must skip the checks below, which expect the strict decoder to accept what was
      // encoded.
      continue;
    }
    ASSERT_EQ(back.length, length) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(unsigned{back.code_point}, unsigned{c}) << std::hex << static_cast<unsigned>(c);
  }
  // Past the last code point the encoder reports 0 bytes, and the append below therefore leaves
  // its string as it was: 'a' plus the three bytes of U+4E2D.
  EXPECT_EQ(utf8_encode(kMaxCodePoint + 1, out), 0u);
  std::string appended = "a";
  utf8_append(0x4E2D, &appended);
  utf8_append(0x110000, &appended);
  EXPECT_EQ(appended, "a\xE4\xB8\xAD");
}

}  // namespace
}  // namespace platform::encoding
