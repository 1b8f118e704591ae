// One HTTP or HTTPS exchange as values: a Request in, a Response out, and a Response that says
// what went wrong when the exchange did not complete. web_request (web_request.h) is a thin
// adapter over send() with the positional arguments of the specified routine.
//
//   Request r;
//   r.url = "http://127.0.0.1:8765/safeurl/api/";
//   r.method = kPost;
//   r.body = Bytes::of("username=demo&password=demo123&url=http%3A%2F%2Fa.example%2F");
//   r.follow_redirects = false;
//   r.total_timeout_ms = 30000;
//   Response res = send(r);
//   if (!res.ok()) {            // no complete response: res.error says why
//     log(error_text(res.error));
//   } else if (res.status != 200) {
//     ...                       // an HTTP error status is a complete response, not an error
//   }
#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string_view>

#include "safeurl/http/web_method.h"
#include "safeurl/text/bytes.h"
#include "safeurl/text/text.h"

namespace safeurl {

// Why an exchange gave no complete response. kNone: it did (whatever its HTTP status).
enum class WebError {
  kNone,
  kCannotOpen,        // the URL, method, header block or proxy cannot be used as given
  kNameNotResolved,   // the host name (or the proxy's) does not resolve
  kCannotConnect,     // refused, unreachable, or the connection was reset
  kTimedOut,          // connect, receive or total time-out
  kTlsRejected,       // certificate or TLS handshake rejected
  kTooManyRedirects,  // more redirects than the layer follows
  kInvalidResponse,   // a malformed or oversized response head
  kBodyTooLarge,      // the body passed max_body_bytes
  kCancelled,         // Request::cancel was requested
};

// A short English text for `error`, lower case, no final stop:
//   error_text(WebError::kTimedOut) == "timed out";  error_text(WebError::kNone) == "none".
std::string_view error_text(WebError error);

struct Request {
  Text url;                     // "http://" or "https://" (any letter case)
  int method = kGet;            // WebMethod code; outside 0..7 is taken as GET
  Bytes body;                   // never sent with GET
  Text headers;                 // "\r\n"-separated request header lines
  std::optional<Text> cookies;  // given (even empty): the process cookie store stays out
  bool follow_redirects = true;
  Text proxy;                     // proxy list; for a plain-HTTP URL it applies to HTTP only
  bool auto_merge = true;         // merge captured cookies into the given ones
  bool complete_headers = true;   // fill in Accept, Referer, Accept-Language, Content-Type
  bool normalize_headers = true;  // normalise the block's header names

  // Bounds of this exchange; not given: the layer's settings.
  std::optional<long> connect_timeout_ms;
  std::optional<long> receive_timeout_ms;
  std::optional<long> total_timeout_ms;  // from the send to the last body byte, redirects included
  std::optional<std::size_t> max_body_bytes;

  // A stop request on this token's source ends the exchange from any thread, promptly, with
  // WebError::kCancelled.
  std::stop_token cancel;
};

struct Response {
  WebError error = WebError::kNone;
  int status = 0;     // HTTP status of the final response; 0 when none arrived
  Text reason;        // its reason phrase
  Text raw_headers;   // status line first, each line ended by "\r\n"; empty when none arrived
  Bytes body;         // the whole body; empty unless error == kNone
  Text cookies;       // captured "Set-Cookie" values joined by "; " (merged, with auto_merge)
  Text final_url;     // the URL of the final response, after redirects
  Text headers_sent;  // the request header block as sent (completed, normalised, cookie line)

  bool ok() const { return error == WebError::kNone; }
};

// Performs one exchange. Never throws for network reasons; an allocation failure propagates as
// std::bad_alloc. Safe to call from several threads at once.
Response send(const Request& request);

}  // namespace safeurl
