#include "safeurl/http/header_block.h"

#include <gtest/gtest.h>

#include <string>

namespace safeurl {
namespace {

struct Case {
  const char* in;
  const char* out;
};

void PrintTo(const Case& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.in)); }

class NormalizeHeaderBlock : public testing::TestWithParam<Case> {};

TEST_P(NormalizeHeaderBlock, RaisesWordStartsAndDropsOtherLines) {
  EXPECT_EQ(normalize_header_block(GetParam().in).str(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeHeaderBlock,
    testing::Values(
        Case{"", ""}, Case{"no colon\r\nnone here", ""},
        Case{"accept: */*\r\nreferer: a\r\naccept-language: zh-cn",
             "Accept: */*\r\nReferer: a\r\nAccept-Language: zh-cn"},
        Case{"accept:*/*\r\n", "Accept:*/*"}, Case{"CONTENT-TYPE: a", "CONTENT-TYPE: a"},
        Case{"content-TYPE: a", "Content-TYPE: a"}, Case{":x", ":x"}, Case{"a--b: 1", "A--B: 1"},
        Case{"-a: 1", "-A: 1"}, Case{"a-: 1", "A-: 1"}, Case{"x: y: z", "X: y: z"},
        Case{"host :x", "Host :x"},
        // Only the exact CR LF pair separates lines.
        Case{"a: 1\nb: 2", "A: 1\nb: 2"}, Case{"a: 1\rb: 2", "A: 1\rb: 2"},
        Case{" host: x", " host: x"}, Case{"A: 1\r\n\r\nbody\r\nB: 2", "A: 1\r\nB: 2"},
        Case{"a: 1\r\na: 2", "A: 1\r\nA: 2"},
        // Double-byte characters: the lead byte is never a letter, and a second byte that is
        // an ASCII letter or a backslash is part of its character, never a word start.
        Case{"\xD6\xD0-\x81"
             "a: v",
             "\xD6\xD0-\x81"
             "a: v"},
        Case{"x\x81"
             "a-y\xB0\\z: \x81q-r",
             "X\x81"
             "a-Y\xB0\\z: \x81q-r"}));

struct CapCase {
  const char* in;
  const char* out;
};

void PrintTo(const CapCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.in));
}

class CapitalizeFirst : public testing::TestWithParam<CapCase> {};

TEST_P(CapitalizeFirst, RaisesOnlyALeadingLowerCaseLetter) {
  EXPECT_EQ(capitalize_first(GetParam().in).str(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Table, CapitalizeFirst,
                         testing::Values(CapCase{"", ""}, CapCase{"abc", "Abc"},
                                         CapCase{"aBC", "ABC"}, CapCase{"Abc", "Abc"},
                                         CapCase{" a", " a"}, CapCase{"1a", "1a"},
                                         CapCase{"z", "Z"}, CapCase{"{a", "{a"},
                                         CapCase{"`a", "`a"},
                                         CapCase{"\x81"
                                                 "a",
                                                 "\x81"
                                                 "a"}));

}  // namespace
}  // namespace safeurl
