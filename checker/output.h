// The lines safeurl-check writes for one result.
//
// Plain form (standard output), one line for every input line: an answer is the URL, a tab and
// the message; a failure is the URL, two tabs and the reason, so a script tells them apart by
// their third field (awk -F'\t' 'NF == 3'). Whatever could upset a terminal or split the line
// is written as a \xHH escape of its bytes: a C0 control (a line break or a tab in the
// service's message, say), DEL, a C1 control (U+0080 to U+009F) and every byte that is not part
// of valid UTF-8; a backslash is written as "\\", so each escape reads one way. The same
// escaping holds for a URL named on standard error. The JSON Lines form carries the texts
// exactly (bytes that are not UTF-8 become U+FFFD), marks a message that lost characters on the
// way with "lossy":true, and carries the HTTP status and the service's answer as it was sent.
//
// The lines are built without a JSON document object, whose destructor allocates: what runs out
// of memory here throws std::bad_alloc and leaves nothing half-made.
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

// The reason of CheckFailure::kOutOfMemory, which needs no memory to tell.
inline constexpr std::string_view kOutOfMemoryReason = "not enough memory for the answer";

// Why a check failed, for people: what failed (the service, or the box that cannot be sent), the
// checker's words for the failure, then for a status its code. `service` is the service's
// "host:port", `proxy` the proxy's (the query went through none when it is empty).
//   {kCannotConnect}, "127.0.0.1:1"          -> "service 127.0.0.1:1: cannot connect"
//   {kHttpStatus, http_status 503}, "s:80"   -> "service s:80: error status 503"
//   {kUnsendable, unsendable kPassword}      -> "password holds a character that cannot be sent"
//   {kProxyRefused, http_status 407}, "s:80", "127.0.0.1:19822"
//                                            -> "proxy 127.0.0.1:19822: refused (407)"
std::string reason_text(const CheckResult& result, std::string_view service,
                        std::string_view proxy = {});

// The reason given for an input line longer than the bound.
std::string too_long_text(std::size_t bound);

// `text` escaped as the plain form writes it.
//   escape_text("a\tb\n") == "a\\x09b\\x0A";  escape_text("\\x41") == "\\\\x41"
//   escape_text("\xC2\x85 \xFF") == "\\xC2\\x85 \\xFF";  escape_text("中") == "中"
std::string escape_text(std::string_view text);

// "<url>\t<msg>\n", both escaped.
std::string plain_line(std::string_view url, std::string_view msg_utf8);
// "<url>\t\t<reason>\n", both escaped.
std::string plain_failure_line(std::string_view url, std::string_view reason);

// Appends the line of a failure, plain or JSON, to `out`: {"url":..,"error":..} in JSON. It
// allocates nothing when `out` has room for failure_line_room(url.size()) more bytes, so a line
// can still be made when memory has run out.
void append_failure_line(std::string& out, bool json, std::string_view url,
                         std::string_view reason);
constexpr std::size_t failure_line_room(std::size_t url_bytes) {
  return 6 * url_bytes + 256;  // each byte at worst a \u00XX escape; a reason of the checker's
}

// `text` when it is one JSON text (RFC 8259: UTF-8, at any depth, a byte-order mark before it
// allowed), written without the blanks between its tokens; nullopt when it is not JSON.
//   compact_json(" {\"msg\" : \"a b\",\n \"code\":1 } ") == R"({"msg":"a b","code":1})"
//   compact_json("12345678901234567890123") == "12345678901234567890123"   (as written)
//   compact_json("<html>") == nullopt;  compact_json("") == nullopt
//   compact_json("1e999") == nullopt   (a number past a double's range is refused)
std::optional<std::string> compact_json(std::string_view text);

// What one JSON line says of one URL.
struct JsonLineFields {
  std::string_view url;
  std::optional<std::string_view> msg{};  // an answer's message (UTF-8)
  std::string_view error{};               // a failure's reason (when msg is not set)
  bool lossy = false;
  int status = 0;             // the HTTP status, 0 when no response came
  std::string_view answer{};  // the response body as sent; written only when it is JSON
};

// The JSON line, its members in this order, each only when it has something to say:
//   {"url":..,"msg":..,"lossy":true,"status":200,"answer":{..}} or
//   {"url":..,"error":..,"status":404,"answer":{..}}, ending with a line break.
std::string json_line(const JsonLineFields& fields);
// The same line appended to `out`; without an answer it allocates nothing when `out` has room.
void append_json_line(std::string& out, const JsonLineFields& fields);

}  // namespace safeurl::checker
