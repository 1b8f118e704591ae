// The stream component, driven through late binding as its callers drive it.
#include "safeurl/platform/stream/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "safeurl/platform/com/com.h"
#include "safeurl/platform/encoding/gbk_utf16.h"
#include "tests/platform/com/print.h"

namespace platform::stream {
namespace {

using namespace platform::com;

VARIANT bytes_of(std::string_view s) {
  return VARIANT::from_bytes({std::vector<std::uint8_t>(s.begin(), s.end()), 1});
}

class StreamComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    register_component();
    ASSERT_EQ(create_object(u"ADODB.STREAM", &s_), S_OK);
  }
  void TearDown() override {
    s_.reset();
    CoUninitialize();
  }

  HRESULT invoke(std::u16string_view name, WORD flags, std::vector<VARIANT> args,
                 VARIANT* r = nullptr) {
    DISPID id;
    HRESULT hr = s_->GetIDOfName(name, &id);
    return FAILED(hr) ? hr : s_->Invoke(id, flags, args, r);
  }
  HRESULT put(std::u16string_view name, VARIANT v) {
    return invoke(name, DISPATCH_PROPERTYPUT, {std::move(v)});
  }
  HRESULT put(std::u16string_view name, int v) { return put(name, VARIANT::from_i4(v)); }
  HRESULT put(std::u16string_view name, std::u16string v) {
    return put(name, VARIANT::from_bstr(std::move(v)));
  }
  VARIANT get(std::u16string_view name) {
    VARIANT r;
    EXPECT_EQ(invoke(name, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    return r;
  }
  HRESULT call(std::u16string_view name, std::vector<VARIANT> args = {}, VARIANT* r = nullptr) {
    return invoke(name, DISPATCH_METHOD, std::move(args), r);
  }

  // Opens a binary stream holding `bytes`, at Position 0 in `charset`, text mode.
  void load(std::string_view bytes, std::u16string charset) {
    ASSERT_EQ(put(u"Type", 1), S_OK);
    ASSERT_EQ(call(u"Open"), S_OK);
    ASSERT_EQ(call(u"Write", {bytes_of(bytes)}), S_OK);
    ASSERT_EQ(put(u"Position", 0), S_OK);
    ASSERT_EQ(put(u"Type", 2), S_OK);
    ASSERT_EQ(put(u"Charset", std::move(charset)), S_OK);
  }
  // The whole content as bytes, leaving the stream in binary mode at its end.
  std::string content() {
    EXPECT_EQ(put(u"Position", 0), S_OK);
    EXPECT_EQ(put(u"Type", 1), S_OK);
    VARIANT r;
    EXPECT_EQ(call(u"Read", {}, &r), S_OK);
    if (r.is_null()) return {};
    const ByteArray* a = r.as_bytes();
    return a ? std::string(a->data.begin(), a->data.end()) : "<not bytes>";
  }
  // Encodes `text` into a new stream in `charset`.
  std::string encoded(std::u16string text, std::u16string charset) {
    EXPECT_EQ(put(u"Type", 2), S_OK);
    EXPECT_EQ(put(u"Charset", std::move(charset)), S_OK);
    EXPECT_EQ(call(u"Open"), S_OK);
    EXPECT_EQ(call(u"WriteText", {VARIANT::from_bstr(std::move(text))}), S_OK);
    std::string out = content();
    EXPECT_EQ(call(u"Close"), S_OK);
    return out;
  }

  Ref<IDispatch> s_;
};

TEST_F(StreamComponentTest, TypeChangesOnlyAtPositionZero) {
  ASSERT_EQ(put(u"Type", 1), S_OK);
  ASSERT_EQ(call(u"Open"), S_OK);
  ASSERT_EQ(call(u"Write", {bytes_of("abc")}), S_OK);
  EXPECT_EQ(get(u"Position"), VARIANT::from_i4(3));
  EXPECT_TRUE(FAILED(put(u"Type", 2)));
  EXPECT_EQ(get(u"Type"), VARIANT::from_i4(1));
  EXPECT_EQ(put(u"Position", 0), S_OK);
  EXPECT_EQ(put(u"Type", 2), S_OK);
  EXPECT_EQ(get(u"Type"), VARIANT::from_i4(2));
  EXPECT_TRUE(FAILED(put(u"Type", 3)));
  // Each mode has its own operations.
  EXPECT_TRUE(FAILED(call(u"Read")));
  EXPECT_TRUE(FAILED(call(u"Write", {bytes_of("x")})));
  EXPECT_EQ(put(u"Type", 1), S_OK);
  EXPECT_TRUE(FAILED(call(u"ReadText")));
  EXPECT_TRUE(FAILED(call(u"WriteText", {VARIANT::from_bstr(u"x")})));
}

TEST_F(StreamComponentTest, ReadGivesTheBytesFromPositionToTheEnd) {
  ASSERT_EQ(put(u"Type", 1), S_OK);
  ASSERT_EQ(call(u"Open"), S_OK);
  ASSERT_EQ(call(u"Write", {bytes_of(std::string_view("ab\0cdef", 7))}), S_OK);
  EXPECT_EQ(get(u"Size"), VARIANT::from_i4(7));
  ASSERT_EQ(put(u"Position", 2), S_OK);
  VARIANT r;
  ASSERT_EQ(call(u"Read", {}, &r), S_OK);
  EXPECT_EQ(r, VARIANT::from_bytes({{0, 'c', 'd', 'e', 'f'}, 0}));
  EXPECT_EQ(get(u"Position"), VARIANT::from_i4(7));
  ASSERT_EQ(call(u"Read", {}, &r), S_OK);
  EXPECT_TRUE(r.is_null()) << "nothing left";
  ASSERT_EQ(put(u"Position", 100), S_OK);
  ASSERT_EQ(call(u"Read", {}, &r), S_OK);
  EXPECT_TRUE(r.is_null()) << "past the end";
  EXPECT_TRUE(FAILED(put(u"Position", -1)));
  ASSERT_EQ(put(u"Position", 1), S_OK);
  ASSERT_EQ(call(u"Read", {VARIANT::from_i4(2)}, &r), S_OK);
  EXPECT_EQ(r, VARIANT::from_bytes({{'b', 0}, 0}));
  // Writing inside the stream overwrites and extends.
  ASSERT_EQ(put(u"Position", 5), S_OK);
  ASSERT_EQ(call(u"Write", {bytes_of("XYZ")}), S_OK);
  EXPECT_EQ(content(), std::string("ab\0cdXYZ", 8));
}

TEST_F(StreamComponentTest, OpenAndCloseGateEverythingButTypeAndCharset) {
  EXPECT_EQ(put(u"Type", 1), S_OK);
  EXPECT_EQ(put(u"Charset", u"gbk"), S_OK);
  EXPECT_TRUE(FAILED(put(u"Position", 0)));
  EXPECT_TRUE(FAILED(call(u"Write", {bytes_of("x")})));
  EXPECT_TRUE(FAILED(call(u"Read")));
  EXPECT_TRUE(FAILED(call(u"Close")));
  ASSERT_EQ(call(u"Open"), S_OK);
  EXPECT_TRUE(FAILED(call(u"Open"))) << "already open";
  ASSERT_EQ(call(u"Write", {bytes_of("abc")}), S_OK);
  ASSERT_EQ(call(u"Close"), S_OK);
  ASSERT_EQ(call(u"Open"), S_OK);
  EXPECT_EQ(get(u"Size"), VARIANT::from_i4(0)) << "a reopened stream is new and empty";
  EXPECT_EQ(get(u"Type"), VARIANT::from_i4(1));
  EXPECT_EQ(get(u"Charset"), VARIANT::from_bstr(u"gbk"));
  EXPECT_EQ(call(u"Nothing"), DISP_E_UNKNOWNNAME);
}

TEST_F(StreamComponentTest, EncodesInEveryKnownCharset) {
  struct Case {
    std::u16string charset;
    std::u16string text;
    std::string bytes;
  };
  for (const Case& c : {
           Case{u"UTF-8", u"a\u4e2d",
                "\xef\xbb\xbf"
                "a\xe4\xb8\xad"},
           Case{u"utf-8", u"\U0001F600", "\xef\xbb\xbf\xf0\x9f\x98\x80"},
           Case{u"Unicode", u"a\u4e2d",
                std::string("\xff\xfe"
                            "a\0\x2d\x4e",
                            6)},
           Case{u"UTF-16", u"a",
                std::string("\xff\xfe"
                            "a\0",
                            4)},
           Case{u"GBK", u"a\u4e2d", "a\xd6\xd0"},
           Case{u"gb2312", u"\u4e2d\u4e02", "\xd6\xd0\x81\x40"},  // the whole 936 table
           Case{u"CP936", u"\u20ac", "\x80"},
           Case{u"gbk", u"\u0e01", "?"},
           Case{u"gbk", u"\U0001F600", "?"},
           Case{u"Big5", u"\u4e2d", "\xa4\xa4"},
           Case{u"big5", u"\u4e02", "?"},
           Case{u"ISO-8859-1", u"\u00e9\u4e2d", "\xe9?"},
           Case{u"us-ascii", u"a\u00e9", "a?"},
       }) {
    EXPECT_EQ(encoded(c.text, c.charset), c.bytes)
        << encoding::utf16_to_gbk(c.charset) << " " << encoding::utf16_to_gbk(c.text);
  }
}

TEST_F(StreamComponentTest, MarkIsWrittenOnlyIntoAnEmptyStream) {
  ASSERT_EQ(put(u"Charset", u"utf-8"), S_OK);
  ASSERT_EQ(call(u"Open"), S_OK);
  ASSERT_EQ(call(u"WriteText", {VARIANT::from_bstr(u"a")}), S_OK);
  ASSERT_EQ(call(u"WriteText", {VARIANT::from_bstr(u"b")}), S_OK);
  EXPECT_EQ(content(),
            "\xef\xbb\xbf"
            "ab");
}

TEST_F(StreamComponentTest, ReadTextDecodesAndDropsTheCharsetsMark) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string charset;
    std::u16string text;
  };
  for (const Case& c : {
           Case{"utf-8 mark dropped",
                "\xef\xbb\xbf"
                "a\xe4\xb8\xad",
                u"utf-8", u"a\u4e2d"},
           Case{"utf-8 without mark", "a\xe4\xb8\xad", u"UTF-8", u"a\u4e2d"},
           Case{"only the first mark", "\xef\xbb\xbf\xef\xbb\xbf", u"utf-8", u"\ufeff"},
           Case{"unicode mark dropped",
                std::string("\xff\xfe"
                            "a\0",
                            4),
                u"unicode", u"a"},
           Case{"another charset's mark stays",
                "\xef\xbb\xbf"
                "a",
                u"unicode", u"\ubbef\u61bf"},
           Case{"four-byte utf-8", "\xf0\x9f\x98\x80", u"utf-8", u"\U0001F600"},
           Case{"gbk", "\xd6\xd0\xce\xc4", u"GB2312", u"\u4e2d\u6587"},
           Case{"big5", "\xa4\xa4", u"big5", u"\u4e2d"},
           Case{"latin-1", "\xe9", u"iso-8859-1", u"\u00e9"},
           Case{"empty", "", u"utf-8", u""},
           Case{"empty unicode", "", u"unicode", u""},
           // Malformed input: one U+FFFD per byte that starts no character.
           Case{"stray continuation",
                "a\x80"
                "b",
                u"utf-8", u"a\ufffdb"},
           Case{"cut sequence", "\xe4\xb8", u"utf-8", u"\ufffd\ufffd"},
           Case{"cut then ascii", "\xe4\xb8z", u"utf-8", u"\ufffd\ufffdz"},
           Case{"only continuation bytes", "\x80\x80\x80\x80\x80", u"utf-8",
                u"\ufffd\ufffd\ufffd\ufffd\ufffd"},
           Case{"long ascii around a bad byte", "abcdefgh\xbfijklmnop\xe4\xb8\xad", u"utf-8",
                u"abcdefgh\ufffdijklmnop\u4e2d"},
           Case{"overlong", "\xc0\xaf", u"utf-8", u"\ufffd\ufffd"},
           Case{"encoded surrogate", "\xed\xa0\x80", u"utf-8", u"\ufffd\ufffd\ufffd"},
           Case{"beyond U+10FFFF", "\xf4\x90\x80\x80", u"utf-8", u"\ufffd\ufffd\ufffd\ufffd"},
           Case{"bad byte in gbk", "\xd6\xd0\xff", u"gbk", u"\u4e2d\ufffd"},
           Case{"cut gbk", "a\xd6", u"gbk", u"a\ufffd"},
           Case{"ascii high byte",
                "a\xe9"
                "b",
                u"us-ascii", u"a\ufffdb"},
           Case{"bad big5", "\xa4", u"big5", u"\ufffd"},
           Case{"odd unicode byte", std::string("a\0b", 3), u"unicode", u"a\ufffd"},
           Case{"lone surrogate in unicode",
                std::string("\x3d\xd8"
                            "a\0",
                            4),
                u"unicode", u"\ufffda"},
       }) {
    SCOPED_TRACE(c.what);
    load(c.bytes, c.charset);
    VARIANT r;
    EXPECT_EQ(call(u"ReadText", {}, &r), S_OK);
    EXPECT_EQ(r, VARIANT::from_bstr(c.text));
    ASSERT_EQ(call(u"Close"), S_OK);
  }
}

TEST_F(StreamComponentTest, ReadTextStartsAtPosition) {
  load(
      "\xef\xbb\xbf"
      "abc",
      u"utf-8");
  ASSERT_EQ(put(u"Position", 4), S_OK);
  VARIANT r;
  ASSERT_EQ(call(u"ReadText", {}, &r), S_OK);
  EXPECT_EQ(r, VARIANT::from_bstr(u"bc"));
  ASSERT_EQ(call(u"ReadText", {}, &r), S_OK);
  EXPECT_EQ(r, VARIANT::from_bstr(u"")) << "at the end";
}

TEST_F(StreamComponentTest, UnknownCharsetFailsTheTextOperations) {
  load("abc", u"klingon");
  EXPECT_TRUE(FAILED(call(u"ReadText")));
  EXPECT_TRUE(FAILED(call(u"WriteText", {VARIANT::from_bstr(u"x")})));
  EXPECT_EQ(get(u"Position"), VARIANT::from_i4(0));
  for (std::u16string name : {u"utf8", u"gb-2312", u"", u"utf-8 "}) {
    ASSERT_EQ(put(u"Charset", name), S_OK);
    EXPECT_TRUE(FAILED(call(u"ReadText"))) << encoding::utf16_to_gbk(name);
  }
}

}  // namespace
}  // namespace platform::stream
