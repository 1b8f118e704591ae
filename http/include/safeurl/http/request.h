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

#include "safeurl/platform/cxx20.h"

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
  kCannotOpen,        // refused before sending: the URL (a control byte, a port outside
                      // 1..65535, no host), the header block (a CR or LF outside a "\r\n"
                      // pair), the cookies (a line break) or the proxy
  kNameNotResolved,   // the host name (or the proxy's) does not resolve
  kCannotConnect,     // refused, unreachable, or the connection was reset
  kTimedOut,          // connect, receive or total time-out
  kTlsRejected,       // certificate or TLS handshake rejected
  kTooManyRedirects,  // more redirects than the layer follows
  kInvalidResponse,   // a malformed response head
  kHeadTooLarge,      // the response head passed the layer's bound (a huge line, too many lines)
  kBodyTooLarge,      // the body passed max_body_bytes
  kIncomplete,        // the connection closed before the whole body arrived (Content-Length or
                      // chunked framing cut short)
  kCancelled,         // Request::cancel was requested
  kClosedNotResent,   // the connection closed before an answer came, and the request, whose
                      // method is not idempotent (POST, PATCH, CONNECT), was not sent again:
                      // the server may have acted on it
  kNoThread,          // the system could not start the thread the exchange needs
  kOutOfMemory,       // an allocation failed once the request may have gone out (the head, the
                      // body or the layer's own)
  kNoMemoryToSend,    // an allocation failed before anything of the request went out
  kNoAnswer,          // the server took the request and closed the connection without an answer
                      // (nothing, or only an interim 1xx answer)
  kProxyNameNotResolved,  // the proxy's host name does not resolve
  kProxyCannotConnect,    // the proxy refused the connection or cannot be reached
  kProxyRefused,          // the proxy refused the request; Response::status is the proxy's status
                          // (a tunnel's CONNECT answered with other than 2xx, or a 407)
  kProxyForm,             // refused before sending: the proxy is no single proxy in a form taken
                          // (a list such as "http=H https=H", or a scheme but "http://")
};

// A short English text for `error`, lower case, no final stop:
//   error_text(WebError::kTimedOut) == "timed out";  error_text(WebError::kNone) == "none".
std::string_view error_text(WebError error);

// The fields mean what the arguments of web_request (web_request.h) mean, by the same rules: the
// request target is the URL's path and query as typed (a space as "%20", no fragment), the agent
// comes from the block, the cookie line follows the normalised block, and a followed redirect to
// another origin goes without the block's Host, Cookie, Authorization and Proxy-Authorization
// lines.
struct Request {
  Text url;                     // "http://" or "https://" (any letter case)
  int method = kGet;            // WebMethod code; outside 0..7 is taken as GET
  Bytes body;                   // never sent with GET
  Text headers;                 // "\r\n"-separated request header lines
  std::optional<Text> cookies;  // given (even empty): the process cookie store stays out
  bool follow_redirects = true;
  Text proxy;                     // one proxy, as web_request's `proxy`; empty: direct
  bool auto_merge = true;         // merge captured cookies into the given ones
  bool complete_headers = true;   // fill in Accept, Referer, Accept-Language, Content-Type
  bool normalize_headers = true;  // normalise the block's header names

  // Bounds of this exchange alone (other threads' exchanges keep theirs); not given: the
  // platform layer's settings(). A time-out of 0 or less: none (connect: libcurl's own).
  std::optional<long> connect_timeout_ms;
  std::optional<long> receive_timeout_ms;  // without any byte received
  std::optional<long> total_timeout_ms;  // from the send to the last body byte, redirects included
  std::optional<std::size_t> max_body_bytes;

  // Certificate authorities an https exchange trusts, for a service whose certificate comes from
  // a private authority: a PEM file and a directory of hashed certificates (as OpenSSL's
  // c_rehash makes). Empty: the platform layer's settings (the system's store by default).
  // Verification itself always stays on.
  Text ca_file;
  Text ca_path;

  // A stop request on this token's source ends the exchange from any thread, promptly, with
  // WebError::kCancelled.
  std::stop_token cancel;
};

// A failure after the head arrived (a body cut off, too large, timed out, cancelled) keeps the
// status, reason, head and cookies; only the body is dropped.
struct Response {
  WebError error = WebError::kNone;
  int status = 0;    // HTTP status of the final response (the proxy's with kProxyRefused); 0
                     // when none arrived
  Text reason;       // its reason phrase
  Text raw_headers;  // status line first, each line ended by "\r\n"; empty when none arrived
  Bytes body;        // the whole body; empty unless error == kNone
  Text cookies;      // captured "Set-Cookie" values joined by "; " (merged, with auto_merge)
  // The absolute URL the final response came from: the request's own URL in lower-case scheme
  // and host, without its default port or fragment, e.g. "http://127.0.0.1:8080/p?q=1"; after
  // followed redirects, the last Location resolved against the URL before it. Empty when no
  // response arrived.
  Text final_url;
  // The request header block as sent (completed, normalised, cookie line); empty when the
  // request was refused or could not be opened.
  Text headers_sent;

  bool ok() const { return error == WebError::kNone; }

  // The value of the header `name` (ASCII letters in any case) in raw_headers, spaces and tabs
  // around it dropped; the first line of that name counts. nullopt when the head has none (or no
  // head arrived); "" when its value is empty. The view points into raw_headers.
  //   res.header("retry-after") == "120" for a head holding "Retry-After: 120\r\n"
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// Performs one exchange. Never throws: an allocation that fails anywhere in it (the body grows
// with what arrives, whatever length the response declares) gives WebError::kOutOfMemory, or
// kNoMemoryToSend before anything of the request went out. Safe to call from several threads
// at once.
[[nodiscard]] Response send(const Request& request);

}  // namespace safeurl
