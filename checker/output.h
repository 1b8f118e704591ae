// The lines safeurl-check writes for one result.
//
// Plain form (standard output): the URL, a tab, the message, a line break. Whatever could upset
// a terminal or split the line is written as a \xHH escape of its bytes: a C0 control (a line
// break in the service's message, say), DEL, a C1 control (U+0080 to U+009F) and every byte
// that is not part of valid UTF-8; a backslash is written as "\\", so each escape reads one way.
// The same escaping holds for a URL named on standard error. The JSON Lines form carries both
// texts exactly (bytes that are not UTF-8 become U+FFFD) and marks a message that lost
// characters on the way with "lossy":true.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "safeurl/query/check.h"
#include "safeurl/text/text.h"

namespace safeurl::checker {

// The UTF-8 form of the GBK text `gbk` (the check's message). Throws std::bad_alloc when memory
// runs out.
//   to_utf8("\xd6\xd0") == "中"
std::string to_utf8(const Text& gbk);

// Why a check failed, for people: what failed (the service, or the box that cannot be sent), the
// checker's words for the failure, then for a status its code. `service` is the service's
// "host:port".
//   {kCannotConnect}, "127.0.0.1:1"          -> "service 127.0.0.1:1: cannot connect"
//   {kHttpStatus, http_status 503}, "s:80"   -> "service s:80: error status 503"
//   {kUnsendable, unsendable kPassword}      -> "password holds a character that cannot be sent"
std::string reason_text(const CheckResult& result, std::string_view service);

// The reason given for an input line longer than the bound.
std::string too_long_text(std::size_t bound);

// `text` escaped as the plain form writes it.
//   escape_text("a\tb\n") == "a\\x09b\\x0A";  escape_text("\\x41") == "\\\\x41"
//   escape_text("\xC2\x85 \xFF") == "\\xC2\\x85 \\xFF";  escape_text("中") == "中"
std::string escape_text(std::string_view text);

// "<url>\t<msg>\n", both escaped.
std::string plain_line(std::string_view url, std::string_view msg_utf8);

// {"url":<url>,"msg":<msg>} (with "lossy":true when `lossy`) and {"url":<url>,"error":<reason>},
// each ending with a line break.
std::string json_answer_line(std::string_view url, std::string_view msg_utf8, bool lossy = false);
std::string json_error_line(std::string_view url, std::string_view reason);

}  // namespace safeurl::checker
