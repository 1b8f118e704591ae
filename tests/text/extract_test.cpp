#include "safeurl/text/extract.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "tests/text/print.h"

namespace safeurl {
namespace {

// "#引号" in GBK.
const char kQuote[] = "#\xD2\xFD\xBA\xC5";

TEST(TextBetween, Markers) {
  struct Case {
    Text text;
    Text start_marker;
    Text end_marker;
    int start_pos;
    bool ignore_case;
    Text want;
  };
  const Text quoted = std::string("href=#") + kQuote + "x" + kQuote;  // placeholder not expanded
  const std::vector<Case> cases = {
      {"abcabc", "b", "b", 0, false, "ca"},
      {"abc", "x", "c", 0, false, Text()},
      {"abc", "a", "x", 0, false, Text()},
      {"a[]b", "[", "]", 0, false, Text()},
      {"a]b[", "[", "]", 0, false, Text()},  // never in front of the start marker
      {"a[1]b[2]", "[", "]", 0, false, "1"},
      {"a[1]b[2]", "[", "]", 4, false, "2"},
      {"a[1]b[2]", "[", "]", INT_MIN, false, "1"},
      {"a[1]b[2]", "[", "]", 100, false, Text()},
      {"href=\"x\"", std::string("href=") + kQuote, kQuote, 0, false, "x"},
      {"a\"b\"c", kQuote, kQuote, 0, false, "b"},
      {quoted, "href=", kQuote, 0, false, Text()},
      {"abc", "", "c", 0, false, "ab"},
      {"abc", "a", "", 0, false, Text()},
      {"abc", "", "", 0, false, Text()},
      {"aXbc", "x", "c", 0, true, "b"},
      {"aXbc", "x", "c", 0, false, Text()},
      {"abab", "aba", "ab", 0, false, Text()},  // the end marker may not overlap the start marker
      // Markers are found only where characters begin.
      {"\x81\x5B[1]", "[", "]", 0, false, "1"},
      {"<\x81\x5D>", "<", ">", 0, false, "\x81\x5D"},
      {"User-Agent: \xB0\xA1\r\n", "User-Agent:", "\r\n", 0, false, " \xB0\xA1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " " + testing::PrintToString(c.start_marker) +
                 " " + testing::PrintToString(c.end_marker));
    const Text got = text_between(c.text, c.start_marker, c.end_marker, c.start_pos, c.ignore_case);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.is_present(), !c.want.empty());
  }
}

TEST(TextBefore, Marker) {
  struct Case {
    Text text;
    Text marker;
    int start_pos;
    bool ignore_case;
    Text want;
  };
  const std::vector<Case> cases = {
      {"a:b:c", ":", 1, false, "a"},
      {"a:b:c", ":", 3, false, "a:b"},
      {"a:b:c", ":", 0, false, "a"},
      {"a:b:c", ":", -7, false, "a"},
      {"a:b:c", ":", 6, false, Text()},
      {":b", ":", 1, false, Text()},
      {"abc", ":", 1, false, Text()},
      {"ABC", "b", 1, true, "A"},
      {"ABC", "b", 1, false, Text()},
      {"Name: v", ": ", 1, false, "Name"},
      {"k\x81\x5B[0]", "[", 1, false, "k\x81\x5B"},
      {kQuote, "\"", 1, false, Text()},  // the placeholder is not honoured here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " " + testing::PrintToString(c.marker));
    EXPECT_EQ(text_before(c.text, c.marker, c.start_pos, c.ignore_case), c.want);
  }
}

TEST(HeaderValue, BehindFirstColonTrimmed) {
  struct Case {
    Text text;
    Text want;
  };
  const std::vector<Case> cases = {
      {"User-Agent:  X  ", "X"}, {"a: b: c", "b: c"},
      {"abc", Text()},           {"a:", Text()},
      {"a: \xA1\xA1", Text()},   {"a:\xA1\xA1v\xA1\xA1", "v"},
      {"a: v\t", "v\t"},         {"A: 1\r\nB: 2", "1\r\nB: 2"},
      {"\x81\x3A: v", "v"},  // a colon after a lead byte is not the first colon
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(header_value(c.text), c.want);
  }
}

}  // namespace
}  // namespace safeurl
