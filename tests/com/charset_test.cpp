// convert_charset through the stream component.
#include "safeurl/com/charset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>

#include "safeurl/com/com_object.h"
#include "safeurl/com/variant.h"
#include "safeurl/platform/com/runtime.h"
#include "safeurl/platform/encoding/gbk_utf16.h"
#include "safeurl/platform/stream/stream.h"
#include "tests/text/print.h"

namespace safeurl {
namespace {

class ConvertCharsetTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::stream::register_component(); }
  void TearDown() override { platform::stream::register_component(); }
};

const Bytes kZhongWenUtf8{0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87};
const Bytes kZhongWenGbk{0xD6, 0xD0, 0xCE, 0xC4};

TEST_F(ConvertCharsetTest, DefaultsAreWrittenBackIntoTheCallersVariables) {
  Text from, to;  // absent
  EXPECT_EQ(convert_charset(kZhongWenUtf8, &from, &to), kZhongWenGbk);
  EXPECT_EQ(from, "UTF-8");
  EXPECT_EQ(to, "GBK");

  Text empty_from(""), given_to("utf-8");
  EXPECT_EQ(convert_charset(kZhongWenUtf8, &empty_from, &given_to, 3), kZhongWenUtf8);
  EXPECT_EQ(empty_from, "UTF-8");
  EXPECT_EQ(given_to, "utf-8") << "a given name is left as it is";

  EXPECT_EQ(convert_charset(kZhongWenUtf8), kZhongWenGbk) << "nothing given";
}

TEST_F(ConvertCharsetTest, Conversions) {
  struct Case {
    const char* what;
    Bytes data;
    const char* from;  // nullptr: not given
    const char* to;
    std::optional<int> start;
    Bytes expected;
  };
  const Bytes ascii = Bytes::of("abcdef");
  for (const Case& c : {
           Case{"two characters", kZhongWenUtf8, "", "", std::nullopt, kZhongWenGbk},
           Case{"ascii unchanged", Bytes::of("Hello, {\"a\":1}"), nullptr, nullptr, std::nullopt,
                Bytes::of("Hello, {\"a\":1}")},
           Case{"empty input", Bytes(), nullptr, nullptr, std::nullopt, Bytes()},
           Case{"start position 2", ascii, nullptr, "GBK", 2, Bytes::of("cdef")},
           Case{"start position 0", ascii, nullptr, "GBK", 0, ascii},
           Case{"start at the end", ascii, nullptr, "GBK", 6, Bytes()},
           Case{"start past the end", ascii, nullptr, "GBK", 60, Bytes()},
           Case{"negative start is refused", ascii, nullptr, "GBK", -1, ascii},
           Case{"outside gbk", Bytes::of("a\xf0\x9f\x98\x80z\xe0\xb8\x81"), nullptr, nullptr,
                std::nullopt, Bytes::of("a?z?")},
           Case{"malformed utf-8", Bytes::of("a\x80\xe4\xb8z"), nullptr, nullptr, std::nullopt,
                Bytes::of("a???z")},
           Case{"input mark dropped",
                Bytes::of("\xef\xbb\xbf"
                          "a"),
                nullptr, nullptr, std::nullopt, Bytes::of("a")},
           Case{"to utf-8 writes a mark", kZhongWenGbk, "GBK", "UTF-8", std::nullopt,
                Bytes::of("\xef\xbb\xbf\xe4\xb8\xad\xe6\x96\x87")},
           Case{"start skips the mark", kZhongWenGbk, "gbk", "utf-8", 3, kZhongWenUtf8},
           Case{"from unicode", Bytes::of("\xff\xfe\x2d\x4e"), "unicode", "", std::nullopt,
                Bytes::of("\xd6\xd0")},
           Case{"to unicode", Bytes::of("a"), "", "Unicode", 2, Bytes({'a', 0})},
           Case{"to big5", kZhongWenUtf8, nullptr, "big5", std::nullopt,
                Bytes::of("\xa4\xa4\xa4\xe5")},
           Case{"zero byte ends the text", Bytes({'a', 0, 'b'}), nullptr, nullptr, std::nullopt,
                Bytes::of("a")},
           Case{"unknown from charset", ascii, "klingon", nullptr, std::nullopt, Bytes()},
           Case{"unknown to charset", ascii, nullptr, "klingon", std::nullopt, Bytes()},
       }) {
    SCOPED_TRACE(c.what);
    Text from(c.from), to(c.to);
    EXPECT_EQ(convert_charset(c.data, c.from ? &from : nullptr, c.to ? &to : nullptr, c.start),
              c.expected);
  }
}

TEST_F(ConvertCharsetTest, BracketsItsOwnComInitialisation) {
  ASSERT_EQ(platform::com::co_init_count(), 0u);
  EXPECT_EQ(convert_charset(kZhongWenUtf8), kZhongWenGbk);
  EXPECT_EQ(platform::com::co_init_count(), 0u);
  platform::com::CoInitialize(nullptr);
  EXPECT_EQ(convert_charset(kZhongWenUtf8), kZhongWenGbk) << "works inside a caller's init";
  EXPECT_EQ(platform::com::co_init_count(), 1u);
  platform::com::CoUninitialize();
}

TEST_F(ConvertCharsetTest, MissingComponentGivesEmptyBytes) {
  platform::stream::unregister_component();
  Text from, to;
  EXPECT_EQ(convert_charset(kZhongWenUtf8, &from, &to), Bytes());
  EXPECT_EQ(from, "UTF-8");
  EXPECT_EQ(to, "GBK");
  EXPECT_EQ(platform::com::co_init_count(), 0u);
}

// A random text of valid GBK characters (ones that map to Unicode and back to themselves) and
// ASCII, through UTF-8 and back.
TEST_F(ConvertCharsetTest, RandomGbkSurvivesARoundTripThroughUtf8) {
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<int> lead(0x81, 0xFE), trail(0x40, 0xFE), ascii(0x01, 0x7F),
      kind(0, 3);
  for (int round = 0; round < 20; ++round) {
    std::string gbk;
    while (gbk.size() < 4000) {
      if (kind(rng) == 0) {
        gbk.push_back(static_cast<char>(ascii(rng)));
        continue;
      }
      int t = trail(rng);
      if (t == 0x7F) continue;
      const char pair[] = {static_cast<char>(lead(rng)), static_cast<char>(t)};
      std::u16string wide = platform::encoding::gbk_to_utf16({pair, 2});
      if (wide.size() != 1 || wide[0] == 0xFFFD) continue;
      if (platform::encoding::utf16_to_gbk(wide) != std::string_view(pair, 2)) continue;
      gbk.append(pair, 2);
    }
    const Bytes original = Bytes::of(gbk);
    Text gbk_name("GBK"), utf8_name("UTF-8");
    Bytes utf8 = convert_charset(original, &gbk_name, &utf8_name, 3);
    ASSERT_FALSE(utf8.empty());
    EXPECT_EQ(convert_charset(utf8), original) << "round " << round;
  }
}

// The stream driven with the decoded text handed on as a Text, converted back to UTF-16 for
// WriteText as any text argument is: what convert_charset must give, however it passes it.
Bytes reencode_as_text(const Bytes& data, const Text& from, const Text& to) {
  platform::com::CoInitialize(nullptr);
  ComObject stream;
  Variant input;
  com_create(stream, "Adodb.Stream");
  com_set_property(stream, "Type", 1);
  com_call(stream, "Open");
  variant_create_array(input, kVariantElementByte, static_cast<int>(data.size()));
  variant_assign(input, data);
  com_call(stream, "Write", input);
  com_set_property(stream, "Position", 0);
  com_set_property(stream, "Type", 2);
  com_set_property(stream, "Charset", from);
  const Text text = com_call_text(stream, "ReadText");
  com_call(stream, "Close");
  com_call(stream, "Open");
  com_set_property(stream, "Charset", to);
  com_call(stream, "WriteText", text);
  com_set_property(stream, "Position", 0);
  com_set_property(stream, "Type", 1);
  Bytes result = variant_get_bytes(com_call_variant(stream, "Read"));
  com_clear(stream);
  platform::com::CoUninitialize();
  return result;
}

// Random bytes built from pieces that matter (ASCII, Chinese and characters outside GBK in
// UTF-8, encoded surrogates, four-byte forms, stray and truncated bytes), read as UTF-8, UTF-16
// or GBK and written as GBK, UTF-8 or UTF-16: the same bytes as the plain path.
TEST_F(ConvertCharsetTest, SameBytesAsHandingOnTheText) {
  const char* pieces[] = {"a",
                          "?",
                          "\xe4\xb8\xad",
                          "\xc3\xa9",
                          "\xe0\xb8\x81",
                          "\xf0\x9f\x98\x80",
                          "\xed\xa0\x80",
                          "\xed\xb0\x80",
                          "\x80",
                          "\xe4\xb8",
                          "\xff",
                          "\xd6\xd0",
                          "\x00"};
  const char* names[] = {"UTF-8", "Unicode", "GBK"};
  std::mt19937 rng(936);
  std::uniform_int_distribution<int> piece(0, std::size(pieces) - 1), name(0, 2), length(0, 60);
  for (int round = 0; round < 300; ++round) {
    std::string s;
    for (int i = length(rng); i > 0; --i) {
      const char* p = pieces[piece(rng)];
      s.append(p, *p ? std::strlen(p) : 1);
    }
    const Bytes data = Bytes::of(s);
    Text from(names[name(rng)]), to(names[name(rng)]);
    const Bytes expected = reencode_as_text(data, from, to);
    EXPECT_EQ(convert_charset(data, &from, &to), expected)
        << "round " << round << " " << from.view() << " -> " << to.view();
  }
}

}  // namespace
}  // namespace safeurl
