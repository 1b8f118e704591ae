// The lines safeurl-check writes for one result.
//
// Plain form (standard output): the URL, a tab, the message, a line break. A control character
// in either (a line break in the service's message, say) is written as a \xHH escape, so each
// result stays one line and nothing reaches the terminal as a control sequence. The JSON Lines
// form carries both texts exactly.
#pragma once

#include <string>
#include <string_view>

#include "safeurl/query/check.h"
#include "safeurl/text/text.h"

namespace safeurl::checker {

// The UTF-8 form of the GBK text `gbk` (the check's message).
//   to_utf8("\xd6\xd0") == "中"
std::string to_utf8(const Text& gbk);

// Why a check failed, for people: failure_text, and for an HTTP status its code.
//   reason_text({kHttpStatus, ..., http_status = 503}) == failure_text(kHttpStatus) + " 503"
std::string reason_text(const CheckResult& result);

// `text` with each control character (below 0x20, and 0x7F) as "\xHH".
//   escape_controls("a\tb\n") == "a\\x09b\\x0A"
std::string escape_controls(std::string_view text);

// "<url>\t<msg>\n", both escaped.
std::string plain_line(std::string_view url, std::string_view msg_utf8);

// {"url":<url>,"msg":<msg>} and {"url":<url>,"error":<reason>}, each ending with a line break.
// Bytes that are not UTF-8 (a URL read from a file in another charset) become U+FFFD.
std::string json_answer_line(std::string_view url, std::string_view msg_utf8);
std::string json_error_line(std::string_view url, std::string_view reason);

}  // namespace safeurl::checker
