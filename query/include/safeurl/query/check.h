// The safe-URL check as one call with a result that says what happened: the window's 生成 and
// the command-line checker both run exactly this. It builds the form body, posts it with the
// query's own bounds (an overall deadline, a cap on the answer's size), re-encodes the answer
// from UTF-8 to GBK and reads its "msg" member with a JsonObject.
//
//   CheckInput in{"demo", "demo123", "http://www.example.com/"};   // UTF-8
//   CheckResult r = check_safe_url(in, CheckOptions{});
//   if (r.shows_answer()) show(r.msg);   // kNone, or kNoMsg (then msg is empty)
//   else report(r.failure, r.http_status, r.unsendable);
#pragma once

#include "safeurl/platform/cxx20.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "safeurl/http/request.h"
#include "safeurl/query/service_url.h"
#include "safeurl/text/text.h"

namespace safeurl {

// What the user is told; one reason per way a check can end, each told apart from the others.
enum class CheckFailure {
  kNone,             // an answer with "msg"
  kUnsendable,       // a box holds a character that cannot be sent (GBK cannot hold it, the text
                     // is not UTF-8, or it holds a zero byte); CheckResult::unsendable says which
                     // box; nothing is sent
  kNameNotResolved,  // the service's host name does not resolve
  kCannotConnect,    // refused, unreachable or reset
  kNoAnswer,         // the service took the query and closed the connection without answering
  kTimedOut,         // the overall deadline or a layer time-out
  kTlsRejected,      // the service's certificate or TLS handshake was rejected
  kIncomplete,       // the connection closed before the whole answer arrived
  kHttpStatus,       // an error status (not 2xx or 3xx) whose body is no JSON answer;
                     // http_status says which
  kRedirected,       // a 3xx status whose body is no JSON answer (redirects are not followed);
                     // http_status says which
  kTooLarge,         // the answer (its body past max_answer_bytes, or its head past the layer's
                     // bound) is too large; nothing of it is read
  kUnreadable,       // a 2xx answer that is not JSON, or a malformed response
  kNullAnswer,       // the answer is JSON null: no message, and nothing is shown
  kNoMsg,            // JSON without "msg" (or "msg" null): shown as the empty message
  kOutOfMemory,      // not enough memory to read the answer
  kNoMemoryToSend,   // not enough memory to make or send the query; nothing was sent
  kProxyNameNotResolved,  // the proxy's host name does not resolve; nothing reached the service
  kProxyCannotConnect,    // the proxy refused the connection or cannot be reached
  kProxyRefused,          // the proxy refused the query; http_status is the proxy's status
  kNoThread,              // the system could not start the thread the query needs; nothing was sent
  kCancelled,             // the stop token was requested
  kFailed,                // anything else: the request could not be opened, too many redirects
};

// The box of a CheckInput.
enum class CheckInputField { kUser, kPassword, kUrl };

struct CheckInput {
  std::string user;      // UTF-8
  std::string password;  // UTF-8
  std::string url;       // UTF-8
};

// Wipes the three texts of `input` (see wipe() in safeurl/platform/secrets.h): none of them, the
// password among them, is left in its buffers.
void wipe(CheckInput& input);

struct CheckOptions {
  Text service_url = default_service_url();
  long total_timeout_ms = 30000;
  std::optional<long> connect_timeout_ms{};  // not given: the platform layer's own
  std::size_t max_answer_bytes = std::size_t{1} << 20;
  Text proxy{};    // a proxy list as Request::proxy takes it; empty: direct
  Text ca_file{};  // Request::ca_file and ca_path: a private authority to trust
  Text ca_path{};
  bool keep_answer = false;  // CheckResult::answer is filled in
};

struct CheckResult {
  CheckFailure failure = CheckFailure::kFailed;
  WebError web_error = WebError::kNone;  // the exchange's own error, when it had one
  int http_status = 0;                   // 0 when no response arrived
  // With kUnsendable, the first box (in the order user name, password, URL) that cannot be sent.
  std::optional<CheckInputField> unsendable;
  Text msg;  // GBK; the "msg" text as get_property gives it; empty unless shows_answer()
  // True when the answer held what the GBK message cannot carry (a zero byte, or a character
  // GBK cannot hold, U+0000 among them, as itself or as a \uXXXX escape), so msg may differ
  // from what the service sent.
  bool lossy = false;
  // The value of the response's Retry-After header, as sent; empty when it had none.
  std::string retry_after{};
  // With CheckOptions::keep_answer, the response's whole body as the service sent it, before
  // any conversion; empty when none came.
  std::string answer{};

  // True when the answer is shown (caption and result box): kNone and kNoMsg.
  bool shows_answer() const {
    return failure == CheckFailure::kNone || failure == CheckFailure::kNoMsg;
  }
};

// Runs one check: the three inputs converted to GBK (no character replaced; a URL whose host
// GBK cannot hold goes with that host in its IDNA form, "http://ไทย.example/" as
// "http://xn--o3cw4h.example/", the rest as typed), the form body
// posted to options.service_url without following redirects, at most max_answer_bytes of answer
// read within total_timeout_ms, the answer re-encoded from UTF-8 to GBK and read as JSON. An
// answer that is JSON other than null is shown whatever its HTTP status:
//   200 {"msg":"ok"}        -> kNone, msg "ok";      500 {"msg":"busy"} -> kNone, msg "busy"
//   200 {"code":1}          -> kNoMsg, msg "";       200 null           -> kNullAnswer
//   200 <html>..</html>     -> kUnreadable;          500 <html>..</html> -> kHttpStatus, 500
//   302 <html>..</html>     -> kRedirected, http_status 302
// Never throws: an allocation failure anywhere is CheckFailure::kOutOfMemory, or
// kNoMemoryToSend when nothing was sent; so is a script engine for the answer that cannot be made
// or runs out of memory, whatever the status (the answer was not read). The copies of the
// password the check makes (its GBK form, the form body) are wiped before it returns. Safe to call
// from several threads at once (each call has its own engine, stream and handles). A stop request
// on `cancel` ends a running exchange at once with kCancelled.
[[nodiscard]] CheckResult check_safe_url(const CheckInput& input, const CheckOptions& options,
                                         const std::stop_token& cancel = {});

// A check as its callers hold it: check_safe_url, or a test's own in its place. It must end soon
// after a stop is requested on its token.
using CheckFunction =
    std::function<CheckResult(const CheckInput&, const CheckOptions&, std::stop_token)>;

}  // namespace safeurl
