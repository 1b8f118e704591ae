#include "safeurl/text/text_ops.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "tests/text/print.h"

namespace safeurl {
namespace {

// Double-byte GBK characters used below, chosen for their second bytes:
//   "\xB0\xA1" (second byte not ASCII), "\xB0\x61" and "\x81\x41" (an ASCII letter),
//   "\x81\x5C" (a backslash), "\x81\x40" ('@'), "\x81\x5B" ('['), "\x81\x60" ('`').
// A text ending in "\xB0" ends in a lone lead byte.

TEST(TextConstruction, AbsentPresentAndZeroBytes) {
  EXPECT_FALSE(Text().is_present());
  EXPECT_EQ(Text().c_str(), nullptr);
  EXPECT_FALSE(Text(static_cast<const char*>(nullptr)).is_present());
  EXPECT_TRUE(Text("").is_present());
  EXPECT_STREQ(Text("").c_str(), "");
  EXPECT_EQ(Text(""), Text());
  EXPECT_EQ(Text(std::string_view("a\0b", 3)).view(), "a");
  EXPECT_EQ(Text(std::string("a\0b", 3)).view(), "a");
  std::string moved("xy\0z", 4);
  EXPECT_EQ(Text(std::move(moved)).view(), "xy");
}

TEST(TextPieces, LeftRightMid) {
  struct Case {
    const char* name;
    Text got;
    Text want;
  };
  const std::vector<Case> cases = {
      {"left", text_left("abc", 2), "ab"},
      {"left past end", text_left("abc", 5), "abc"},
      {"left zero", text_left("abc", 0), Text()},
      {"left negative", text_left("abc", -1), Text()},
      {"left cuts a character", text_left("\xB0\xA1x", 1), "\xB0"},
      {"right", text_right("abc", 2), "bc"},
      {"right past end", text_right("abc", INT_MAX), "abc"},
      {"right zero", text_right("abc", 0), Text()},
      {"mid runs to end", text_mid("abcdef", 3, 100), "cdef"},
      {"mid last byte", text_mid("abc", 3, 1), "c"},
      {"mid huge count", text_mid("abc", 2, INT_MAX), "bc"},
      {"mid start zero", text_mid("abc", 0, 2), Text()},
      {"mid start negative", text_mid("abc", INT_MIN, 2), Text()},
      {"mid start past end", text_mid("abc", 4, 1), Text()},
      {"mid count zero", text_mid("abc", 1, 0), Text()},
      {"mid of empty", text_mid(Text(), 1, 1), Text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(c.got.is_present(), !c.want.empty());
  }
  EXPECT_EQ(text_length("\xB0\xA1x"), 3);
  EXPECT_EQ(text_length(Text()), 0);
}

struct FindCase {
  Text t;
  Text sub;
  int start;
  bool ignore_case;
  int want;
};

TEST(FindText, EdgeRulesAndCharacterSteps) {
  const std::vector<FindCase> cases = {
      {"a:b:c", ":", 1, false, 2},
      {"a:b:c", ":", 3, false, 4},
      {"a:b:c", ":", 0, false, 2},
      {"a:b:c", ":", -5, false, 2},
      {"a:b:c", ":", INT_MIN, false, 2},
      {"a:b:c", ":", 6, false, -1},
      {"a:b:c", ":", INT_MAX, false, -1},
      {"ABC", "b", 1, false, -1},
      {"ABC", "b", 1, true, 2},
      {"abc", "BC", 1, true, 2},
      {"abc", "", 1, false, 1},
      {"abc", "", 3, false, 1},  // 1, not the start position
      {"abc", "", 4, false, -1},
      {Text(), "", 1, false, -1},
      {"ab", "abc", 1, false, -1},
      // A second byte is never the start of a match.
      {"\xB0\x61"
       "a",
       "a", 1, false, 3},
      {"\x81\x5C\\", "\\", 1, false, 3},
      {"\x81\x40@", "@", 1, false, 3},
      {"\x81\x5B[", "[", 1, false, 3},
      {"\x81\x60`", "`", 1, false, 3},
      // Steps count from where the walk starts.
      {"\xB0\x61"
       "a",
       "a", 2, false, 2},
      // A double-byte character compares exactly, except that an ASCII-letter second byte folds.
      {"\x81\x41", "\x81\x61", 1, true, 1},
      {"\x81\x41", "\x81\x61", 1, false, -1},
      {"x\xB0\xA1", "\xB0\xA1", 1, true, 2},
      {"\xB0\x61", "A", 1, true, -1},
      // A lone lead byte at the end ends the walk; nothing is read past the end.
      {"ab\xB0", "\xB0", 1, false, -1},
      {"ab\xB0", "b\xB0", 1, false, 2},
      {"ab\xB0", "b\xB0x", 1, false, -1},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.t) + " / " + testing::PrintToString(c.sub) + " start " +
                 std::to_string(c.start));
    EXPECT_EQ(find_text(c.t, c.sub, c.start, c.ignore_case), c.want);
  }
}

TEST(FindTextReverse, EdgeRulesAndCharacterSteps) {
  struct Case {
    Text t;
    Text sub;
    std::optional<int> start;
    bool ignore_case;
    int want;
  };
  const std::vector<Case> cases = {
      {"a.b.c", ".", std::nullopt, false, 4},
      {"a.b.c", ".", 4, false, 2},
      {"a.b.c", ".", 5, false, 4},
      {"a.b.c", ".", 2, false, -1},
      {"a.b.c", ".", 1, false, -1},
      {"a.b.c", ".", INT_MIN, false, -1},
      {"a.b.c", ".", INT_MAX, false, 4},
      {"abab", "ab", 4, false, 1},  // the candidate must lie wholly before start
      {"abab", "ab", 5, false, 3},
      {"xAxA", "a", std::nullopt, false, -1},
      {"xAxA", "a", std::nullopt, true, 4},
      {"abc", "", std::nullopt, false, 1},
      {"abc", "", 2, false, 1},
      {"abc", "", 1, false, -1},
      {Text(), "", std::nullopt, false, -1},
      {"\xB0\x2E.", ".", std::nullopt, false, 3},
      {"a\x81\x41", "a", std::nullopt, true, 1},
      {"\\\x81\x5C", "\\", std::nullopt, false, 1},
      {"a\xB0", "\xB0", std::nullopt, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.t) + " / " + testing::PrintToString(c.sub) + " start " +
                 (c.start ? std::to_string(*c.start) : "none"));
    EXPECT_EQ(find_text_reverse(c.t, c.sub, c.start, c.ignore_case), c.want);
  }
}

TEST(FindTextReverse, RepeatedCallsWalkBackThroughAllOccurrences) {
  const Text t = "a\x81\x5C\\b\\\\";
  std::vector<int> seen;
  for (int pos = find_text_reverse(t, "\\"); pos != -1; pos = find_text_reverse(t, "\\", pos)) {
    seen.push_back(pos);
  }
  EXPECT_EQ(seen, (std::vector<int>{7, 6, 4}));
}

TEST(ReplaceText, EdgeRulesAndCharacterSteps) {
  struct Case {
    Text t;
    Text find;
    Text replacement;
    int start;
    int count;
    bool case_sensitive;
    Text want;
  };
  const std::vector<Case> cases = {
      {"Set-Cookie: x", "set-cookie:", Text(), 1, -1, false, " x"},
      {"Set-Cookie: x", "set-cookie:", Text(), 1, -1, true, "Set-Cookie: x"},
      {"aaa", "a", "b", 1, -1, false, "bbb"},
      {"aaa", "a", "b", 1, 2, false, "bba"},
      {"aaa", "a", "b", 1, 0, false, "aaa"},
      {"aaa", "a", "b", 1, INT_MIN, false, "bbb"},
      {"aaa", "a", "b", 2, -1, false, "abb"},
      {"aaa", "a", "b", 0, -1, false, "bbb"},
      {"aaa", "a", "b", INT_MIN, -1, false, "bbb"},
      {"aaa", "a", "b", 4, -1, false, "aaa"},
      {"aaaa", "aa", "a", 1, -1, false, "aa"},    // no overlaps
      {"aba", "a", "aa", 1, -1, false, "aabaa"},  // a replacement is not searched again
      {"aa", "a", Text(), 1, -1, false, Text()},
      {Text(), "a", "b", 1, -1, false, Text()},
      {"abc", Text(), "x", 1, -1, false, "abc"},
      {"\xB0\x61"
       "a",
       "a", "X", 1, -1, false, "\xB0\x61X"},
      {"\xB0\x61"
       "A",
       "a", "X", 1, -1, false, "\xB0\x61X"},
      {"\x81\x41", "\x81\x61", "Z", 1, -1, false, "Z"},
      {"\x81\x41", "\x81\x61", "Z", 1, -1, true, "\x81\x41"},
      {"\x81\x5C\\", "\\", "/", 1, -1, false, "\x81\x5C/"},
      {"\x81\x5B[\x81\x5D]", "[", "<", 1, -1, false, "\x81\x5B<\x81\x5D]"},
      {"\xB0\x61\x61", "a", "X", 2, -1, false, "\xB0XX"},  // steps count from start
      {"a\xB0", "a", "b", 1, -1, false, "b\xB0"},          // a lone lead byte is kept
      {"a\xB0", "\xB0", "x", 1, -1, false, "a\xB0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.t) + " / " + testing::PrintToString(c.find));
    const Text got = replace_text(c.t, c.find, c.replacement, c.start, c.count, c.case_sensitive);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.is_present(), !c.want.empty());
  }
}

TEST(SplitText, EdgeRulesAndCharacterSteps) {
  struct Case {
    Text t;
    Text separator;
    std::optional<int> max_count;
    TextArray want;
  };
  const std::vector<Case> cases = {
      {"a,,b,", ",", std::nullopt, {"a", "", "b"}},
      {",a", ",", std::nullopt, {"", "a"}},
      {",", ",", std::nullopt, {""}},
      {"abc", ",", std::nullopt, {"abc"}},
      {Text(), ",", std::nullopt, {}},
      {Text(), "", std::nullopt, {}},
      {"a,b", "", std::nullopt, {"a,b"}},
      {"a;b;c", ";", 2, {"a", "b"}},
      {"a;b", ";", 2, {"a", "b"}},
      {"a;b;c", ";", 5, {"a", "b", "c"}},
      {"a;b;c", ";", 0, {}},
      {"a;b;c", ";", -1, {}},
      {"a::b::::c", "::", std::nullopt, {"a", "b", "", "c"}},
      {"a:b", "::", std::nullopt, {"a:b"}},
      // Second bytes are never separators.
      {"\x81\x5B[x", "[", std::nullopt, {"\x81\x5B", "x"}},
      {"\x81\x40@", "@", std::nullopt, {"\x81\x40"}},
      {"\x81\x5C\\\x81\x5C", "\\", std::nullopt, {"\x81\x5C", "\x81\x5C"}},
      {"\xB0\x61"
       "a\xB0\x61",
       "a",
       std::nullopt,
       {"\xB0\x61", "\xB0\x61"}},
      // A lone lead byte at the end stays in the last element.
      {"a,\xB0", ",", std::nullopt, {"a", "\xB0"}},
      {"\xB0", "\xB0", std::nullopt, {"\xB0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.t) + " / " + testing::PrintToString(c.separator));
    const TextArray got = split_text(c.t, c.separator, c.max_count);
    EXPECT_EQ(got, c.want) << testing::PrintToString(got);
  }
  EXPECT_EQ(split_text("a,b"), (TextArray{"a", "b"}));  // the default separator is ","
  EXPECT_FALSE(split_text("a,,b").at(2).is_present());
}

TEST(Spaces, TrimAndRemove) {
  struct Case {
    Text t;
    Text trimmed;
    Text removed;
  };
  const std::vector<Case> cases = {
      {"  a b\xA1\xA1", "a b", "ab"},
      {"\tx\r\n", "\tx\r\n", "\tx\r\n"},
      {"a \xA1\xA1 ", "a", "a"},
      {" \xA1\xA1 a\xA1\xA1"
       "b",
       "a\xA1\xA1"
       "b",
       "ab"},
      {"   ", Text(), Text()},
      {"\xA1\xA1 \xA1\xA1", Text(), Text()},
      {Text(), Text(), Text()},
      // 0xA1 0xA1 counts only where a character begins.
      {"\xB0\xA1\xA1\xA1", "\xB0\xA1", "\xB0\xA1"},
      {"\xA1\xA1\xA1", "\xA1", "\xA1"},
      // A lone lead byte at the end is kept and is not a space.
      {"a \xB0", "a \xB0", "a\xB0"},
      {" \xB0", "\xB0", "\xB0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.t));
    const Text trimmed = trim_text(c.t);
    EXPECT_EQ(trimmed, c.trimmed);
    EXPECT_EQ(trimmed.is_present(), !c.trimmed.empty());
    EXPECT_EQ(remove_spaces(c.t), c.removed);
  }
}

TEST(Case, OnlySingleByteLettersChange) {
  struct Case {
    Text t;
    Text upper;
    Text lower;
  };
  const std::vector<Case> cases = {
      {"abc\xB0\xA1\xC4\xE3", "ABC\xB0\xA1\xC4\xE3", "abc\xB0\xA1\xC4\xE3"},
      {"aZ\xB0\x61\x81\x41", "AZ\xB0\x61\x81\x41", "az\xB0\x61\x81\x41"},
      {"@[`{-09", "@[`{-09", "@[`{-09"},
      {"z\xB0", "Z\xB0", "z\xB0"},
      {Text(), Text(), Text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.t));
    EXPECT_EQ(to_upper(c.t), c.upper);
    EXPECT_EQ(to_lower(c.t), c.lower);
  }
  EXPECT_FALSE(to_lower(Text("")).is_present());
}

TEST(ToInt, NarrowsSkipsSignsAndWraps) {
  struct Case {
    Text t;
    int want;
  };
  const std::vector<Case> cases = {
      {"80", 80},
      {" 443", 443},
      {"\xA3\xB8\xA3\xB0\xA3\xB8\xA3\xB0", 8080},  // full-width digits
      {"\xA1\xA1\xA3\xAD\xA3\xB1"
       "2",
       -12},  // full-width space, minus and one
      {"12abc", 12},
      {"abc", 0},
      {Text(), 0},
      {"-17", -17},
      {"+5", 5},
      {"\t\n\v\f\r 7", 7},
      {"- 5", 0},
      {"--5", 0},
      {"\xB0\xA1"
       "5",
       0},
      {"1\xB0\xA1"
       "5",
       1},
      {"4294967297", 1},
      {"2147483648", INT_MIN},
      {"-2147483648", INT_MIN},
      {"3\xA3", 3},  // lone lead byte at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.t));
    EXPECT_EQ(to_int(c.t), c.want);
  }
}

TEST(ToText, IntegersDoublesAndBytes) {
  struct Case {
    Text got;
    const char* want;
  };
  const std::vector<Case> cases = {
      {to_text(-7), "-7"},
      {to_text(0), "0"},
      {to_text(INT_MIN), "-2147483648"},
      {to_text(1e15), "1e+015"},
      {to_text(1e-7), "1e-007"},
      {to_text(1.5e100), "1.5e+100"},
      {to_text(-2e-300), "-2e-300"},
      {to_text(1234567890123456.0), "1.234567890123e+015"},
      {to_text(0.1), "0.1"},
      {to_text(1.0 / 3), "0.3333333333333"},
      {to_text(2.5), "2.5"},
      {to_text(42.0), "42"},
      {to_text(0.0), "0"},
      {to_text(Bytes{0x61, 0x00, 0x62}), "a"},
      {to_text(Bytes{0xB0, 0xA1}), "\xB0\xA1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got.view(), c.want);
  }
  EXPECT_FALSE(to_text(Bytes()).is_present());
  EXPECT_FALSE(to_text(Bytes{0x00, 0x61}).is_present());
}

TEST(Characters, CodeFromCodeAndBlank) {
  EXPECT_EQ(char_code("A"), 65);
  EXPECT_EQ(char_code("AB", 2), 66);
  EXPECT_EQ(char_code(Text()), 0);
  EXPECT_EQ(char_code("AB", 0), 0);
  EXPECT_EQ(char_code("AB", 3), 0);
  EXPECT_EQ(char_code("\xB0\xA1"), -80);
  EXPECT_EQ(char_code("\xB0\xA1", 2), -95);

  EXPECT_EQ(char_from_code(65), "A");
  EXPECT_EQ(char_from_code(0x141), "A");
  EXPECT_EQ(char_from_code(-1), "\xFF");
  EXPECT_FALSE(char_from_code(0).is_present());
  EXPECT_FALSE(char_from_code(256).is_present());

  EXPECT_EQ(blank_text(3), "   ");
  EXPECT_FALSE(blank_text(0).is_present());
  EXPECT_FALSE(blank_text(-2).is_present());
}

TEST(ConcatText, AlwaysPresentAndJoinsEveryKind) {
  const Text empty = concat_text(Text(), Text());
  EXPECT_TRUE(empty.is_present());
  EXPECT_STREQ(empty.c_str(), "");
  EXPECT_TRUE(text_equal(empty, Text()));
  const Text t = "b\xB0\xA1";
  EXPECT_EQ(concat_text("a", t, Text(), std::string("c"), std::string_view("d")),
            "ab\xB0\xA1"
            "cd");
  // A part given as raw bytes counts as the text it would make: up to its first zero byte.
  EXPECT_EQ(concat_text(std::string_view("a\0b", 3), std::string("c\0d", 3), "e"), "ace");
  EXPECT_TRUE(text_equal("ab", "ab"));
  EXPECT_FALSE(text_equal("ab", "aB"));
  EXPECT_FALSE(text_equal("ab", "abc"));
}

}  // namespace
}  // namespace safeurl
