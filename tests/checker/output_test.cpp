// What the checker writes for a result: escaping for the terminal, reasons for people.
#include "output.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace safeurl::checker {
namespace {

TEST(EscapeTextTest, EscapesWhatCouldUpsetATerminalAndNothingElse) {
  const struct {
    std::string_view text, escaped;
  } cases[] = {
      {"http://a.example/?q=1", "http://a.example/?q=1"},
      {"a\tb\n\r", "a\\x09b\\x0A\\x0D"},
      {"\x1b[2J\x7f", "\\x1B[2J\\x7F"},
      {"back\\slash \\x41", "back\\\\slash \\\\x41"},
      // C1 controls (U+0080..U+009F) as their UTF-8 bytes; U+00A0 and above pass.
      {"\xC2\x85\xC2\x9F\xC2\xA0", "\\xC2\\x85\\xC2\\x9F\xC2\xA0"},
      {"中文 \xF0\x9F\x98\x80", "中文 \xF0\x9F\x98\x80"},
      // Bytes that are not UTF-8: stray, overlong, surrogate, cut short.
      {"\xFF\x80", "\\xFF\\x80"},
      {"\xC0\xAF", "\\xC0\\xAF"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"a\xE4\xB8", "a\\xE4\\xB8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_text(c.text), c.escaped) << c.text;
  }
}

TEST(ReasonTextTest, NamesWhatFailed) {
  const auto result = [](CheckFailure failure, int status = 0) {
    CheckResult r;
    r.failure = failure;
    r.http_status = status;
    return r;
  };
  CheckResult unsendable = result(CheckFailure::kUnsendable);
  unsendable.unsendable = CheckInputField::kPassword;
  const struct {
    CheckResult result;
    std::string_view reason;
  } cases[] = {
      {result(CheckFailure::kCannotConnect), "service 127.0.0.1:1: cannot connect"},
      {result(CheckFailure::kNameNotResolved), "service 127.0.0.1:1: host name not found"},
      {result(CheckFailure::kHttpStatus, 503), "service 127.0.0.1:1: error status 503"},
      {result(CheckFailure::kRedirected, 302),
       "service 127.0.0.1:1: sent the query elsewhere with status 302"},
      {result(CheckFailure::kNullAnswer), "service 127.0.0.1:1: answer carried no message"},
      {unsendable, "password holds a character that cannot be sent"},
      {result(CheckFailure::kOutOfMemory), "not enough memory for the answer"},
      {result(CheckFailure::kNoThread), "the system could not start a thread"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason_text(c.result, "127.0.0.1:1"), c.reason);
  }
}

TEST(CompactJsonTest, DropsTheBlanksBetweenTokensOfJsonAndRefusesTheRest) {
  const struct {
    std::string text;
    std::optional<std::string> compact;
  } cases[] = {
      {" {\"msg\" : \"a b\",\n \"code\":1 }\r\n", R"({"msg":"a b","code":1})"},
      {"\xEF\xBB\xBF[1, 2]", "[1,2]"},
      {R"({"a":"x\" \\ y"})", R"({"a":"x\" \\ y"})"},
      {"1e300", "1e300"},
      {"1e999", std::nullopt},  // past a double's range: the parser refuses it
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"<html>", std::nullopt},
      {"", std::nullopt},
      {R"({"a":1} x)", std::nullopt},
      {"\"\xFF\"", std::nullopt},
      {"\"a\tb\"", std::nullopt},
      {std::string(100000, '[') + std::string(100000, ']'),
       std::string(100000, '[') + std::string(100000, ']')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact_json(c.text), c.compact) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace safeurl::checker
