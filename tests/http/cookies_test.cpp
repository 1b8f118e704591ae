#include "safeurl/http/cookies.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

struct MergeCase {
  const char* held;
  const char* received;
  const char* merged;
  const char* received_after;  // the received text as the call leaves it
};

void PrintTo(const MergeCase& c, std::ostream* os) {
  *os << "held " << testing::PrintToString(std::string(c.held)) << " received "
      << testing::PrintToString(std::string(c.received));
}

class MergeCookies : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeCookies, MergesAndWritesBothArguments) {
  const MergeCase& c = GetParam();
  Text held = c.held;
  Text received = c.received;
  const Text result = merge_cookies(held, received);
  EXPECT_EQ(result.str(), c.merged);
  EXPECT_EQ(held.str(), c.merged);
  EXPECT_EQ(received.str(), c.received_after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MergeCookies,
    testing::Values(
        MergeCase{"", "", "", ""}, MergeCase{"a=1; b=2", "b=3", "b=3; a=1", "b=3"},
        MergeCase{"a=1", "", "a=1", ""}, MergeCase{"", "x=1;y=2", "x=1; y=2", "x=1;y=2"},
        MergeCase{"a=1; b=2", "a=deleted", "b=2", "a=deleted"},
        MergeCase{"c=deleted; d=1", "", "d=1", ""}, MergeCase{"c=DELETED", "", "c=DELETED", ""},
        // Shorter than "=deleted" is never removed by the ending test.
        MergeCase{"deleted", "", "deleted", ""}, MergeCase{"A=1", "a=2", "a=2; A=1", "a=2"},
        MergeCase{"a=1; a=2", "", "a=1", ""}, MergeCase{"", "a=1;a=2", "a=1; a=2", "a=1;a=2"},
        MergeCase{"", "a=1;a=1", "a=1", "a=1;a=1"},
        MergeCase{" a = 1 ; b=x y", "", "a=1; b=xy", ""},
        MergeCase{"flag", "flag=1", "flag=1", "flag=1"}, MergeCase{"flag", "", "flag", ""},
        MergeCase{";a=1", "", "; a=1", ""}, MergeCase{"a=1;", "", "a=1", ""},
        MergeCase{"a=1;;", "", "a=1", ""}, MergeCase{";", "", "", ""},
        MergeCase{"", " x=1", "x=1", "x=1"},
        // A received item shadows a held one even when the received one is deleted later.
        MergeCase{"s=1; t=2; s=3", "t=deleted; u=4", "u=4; s=1", "t=deleted;u=4"},
        // The full-width space is a space too; second bytes that are letters or a backslash
        // belong to their character and compare exactly.
        MergeCase{"\xA1\xA1n\xA1\xA1=\x81V\xB0\\", "\xB0\\=1", "\xB0\\=1; n=\x81V\xB0\\",
                  "\xB0\\=1"},
        MergeCase{"\x81"
                  "a=1",
                  "\x81"
                  "A=2",
                  "\x81"
                  "A=2; \x81"
                  "a=1",
                  "\x81"
                  "A=2"}));

// The plain walk without any accelerator: has_cookie_name over the growing list, and
// index_of_text over the items seen. merge_cookies must give exactly the same results.
Text reference_merge(const Text& held_in, const Text& received_in) {
  const Text held = remove_spaces(held_in);
  TextArray merged = split_text(remove_spaces(received_in), ";");
  const TextArray held_items = split_text(held, ";");
  for (const Text& item : held_items.items()) {
    if (!has_cookie_name(merged, cookie_name(item))) merged.append(item);
  }
  std::string acc;
  for (const Text& item : merged.items()) {
    if (item.view().ends_with("=deleted")) continue;
    acc += item.str() + "; ";
  }
  if (!acc.empty()) acc.resize(acc.size() - 2);
  TextArray seen;
  std::string out;
  const TextArray items = split_text(acc, "; ");
  for (const Text& item : items.items()) {
    if (index_of_text(seen, item) != -1) continue;
    seen.append(item);
    out += item.str() + "; ";
  }
  if (!out.empty()) out.resize(out.size() - 2);
  return Text(out);
}

TEST(MergeCookies, MatchesTheUnacceleratedWalkOnRandomTexts) {
  std::mt19937 rng(12345);
  const std::string pieces[] = {"a",
                                "b",
                                "A",
                                "=",
                                "=1",
                                ";",
                                ";",
                                " ",
                                "=deleted",
                                "\xA1\xA1",
                                ("\x81"
                                 "a")};
  auto random_text = [&] {
    std::string s;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) s += pieces[rng() % std::size(pieces)];
    return s;
  };
  for (int round = 0; round < 2000; ++round) {
    const std::string h = random_text();
    const std::string r = random_text();
    Text held = h;
    Text received = r;
    ASSERT_EQ(merge_cookies(held, received).str(), reference_merge(h, r).str())
        << "held '" << h << "' received '" << r << "'";
  }
}

// Texts whose last byte is a lone lead byte: that byte swallows the ";" joined behind its item,
// so the merged list no longer cuts back into its items. Also separators, "=" and spaces that
// follow a lead byte and belong to its character, and runs of empty items.
TEST(MergeCookies, MatchesTheUnacceleratedWalkWithLoneLeadBytes) {
  std::mt19937 rng(777);
  const std::string pieces[] = {"a",        "a=1",  "b=2",   ";",         ";;",
                                "=deleted", " ",    "\x81;", "\x81=",     "\xA1\xA1",
                                "\xB0",     "\xA1", "\x81 ", "a=12345678"};
  auto random_text = [&] {
    std::string s;
    for (int n = static_cast<int>(rng() % 10); n > 0; --n) s += pieces[rng() % std::size(pieces)];
    if (rng() % 2 == 0) s += "\xB0";
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string h = random_text();
    const std::string r = random_text();
    Text held = h;
    Text received = r;
    const Text merged = merge_cookies(held, received);
    ASSERT_EQ(merged.str(), reference_merge(h, r).str())
        << "held '" << h << "' received '" << r << "'";
    ASSERT_EQ(held, merged);
    ASSERT_EQ(received.str(), remove_spaces(r).str()) << "received '" << r << "'";
  }
  // The empty item last in the list survives behind the lone lead byte.
  Text held = ";";
  Text received = "x=\xB0";
  EXPECT_EQ(merge_cookies(held, received).str(), "x=\xB0; ");
  held = "a=1;\xB0";
  received = Text();
  EXPECT_EQ(merge_cookies(held, received).str(), "a=1; \xB0");
}

// join_unique over split_text and index_of_text, for separators of one and two bytes, double-byte
// ones, and a lead byte alone (which resumes the walk at the second byte of its character).
TEST(JoinUnique, MatchesTheUnacceleratedWalkOnRandomTexts) {
  const auto reference = [](const Text& text, const Text& separator) {
    TextArray seen;
    std::string out;
    const TextArray items = split_text(text, separator);
    for (const Text& item : items.items()) {
      if (index_of_text(seen, item) != -1) continue;
      seen.append(item);
      out += item.str() + separator.str();
    }
    out.resize(out.size() - std::min(out.size(), separator.str().size()));
    return out;
  };
  std::mt19937 rng(4242);
  const std::string pieces[] = {"a", "b", ";", "; ", " ", "\xB0\xA1", "\xB0", "\x81;", "aa"};
  const std::string separators[] = {";", "; ", "\xB0\xA1", "\xB0", "aa", "a"};
  for (int round = 0; round < 3000; ++round) {
    std::string t;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) t += pieces[rng() % std::size(pieces)];
    const std::string& sep = separators[rng() % std::size(separators)];
    ASSERT_EQ(join_unique(t, sep).str(), reference(t, sep))
        << "text '" << t << "' separator '" << sep << "'";
  }
}

TEST(CookieName, TakesTheTrimmedTextBeforeTheFirstEquals) {
  EXPECT_EQ(cookie_name(" sid = 1=2").str(), "sid");
  EXPECT_EQ(cookie_name("flag").str(), "flag");
  EXPECT_EQ(cookie_name("=x").str(), "");
  EXPECT_EQ(cookie_name("").str(), "");
  EXPECT_EQ(cookie_name("\xA1\xA1\xB0\\\xA1\xA1=1").str(), "\xB0\\");
}

TEST(HasCookieName, ComparesNamesExactly) {
  const TextArray items{"a=1", " B =2", "flag"};
  EXPECT_TRUE(has_cookie_name(items, "a"));
  EXPECT_TRUE(has_cookie_name(items, "B"));
  EXPECT_TRUE(has_cookie_name(items, "flag"));
  EXPECT_FALSE(has_cookie_name(items, "b"));
  EXPECT_FALSE(has_cookie_name(items, "a=1"));
  EXPECT_FALSE(has_cookie_name(TextArray{}, ""));
  EXPECT_TRUE(has_cookie_name(TextArray{"=1"}, ""));
}

TEST(JoinUnique, KeepsFirstOccurrences) {
  EXPECT_EQ(join_unique("a; b; a; c; b", "; ").str(), "a; b; c");
  EXPECT_EQ(join_unique("; a; ", "; ").str(), "; a");
  EXPECT_EQ(join_unique("a;a;A", ";").str(), "a;A");
  EXPECT_EQ(join_unique("", "; ").str(), "");
  EXPECT_EQ(join_unique("a,b", "").str(), "a,b");
}

TEST(IndexOfText, GivesTheFirstEqualElement) {
  const TextArray items{"x", "", "y", "x"};
  EXPECT_EQ(index_of_text(items, "x"), 1);
  EXPECT_EQ(index_of_text(items, ""), 2);
  EXPECT_EQ(index_of_text(items, Text()), 2);
  EXPECT_EQ(index_of_text(items, "X"), -1);
  EXPECT_EQ(index_of_text(TextArray{}, "x"), -1);
}

}  // namespace
}  // namespace safeurl
