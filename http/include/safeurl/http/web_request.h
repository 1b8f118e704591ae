// One complete HTTP or HTTPS exchange over the platform's HTTP client operations.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <optional>

#include "safeurl/http/user_agent.h"
#include "safeurl/http/web_method.h"
#include "safeurl/text/bytes.h"
#include "safeurl/text/text.h"

namespace safeurl {

// Sends one request to `url` and returns the response body (possibly empty); the empty Bytes
// when the internet handle, the connection or the request cannot be opened. HTTP error statuses
// are not failures: the body of a 404 or 500 comes back like any other. Every call opens and
// closes its own handles. What outlives a call is the platform layer's, shared by every thread
// of the process: its one cookie store, which every call without `cookies` reads and writes
// (below), and its kept connections (wininet.h).
//
// Arguments (a null pointer is an argument not given; the routine then works on a local value,
// so the outputs are produced all the same):
//   url          "http://" or "https://" (any letter case) URL; host, port and path are taken
//                from it as url_host / url_port / url_path do. The request target is that path
//                byte for byte as typed, query included, but for three exceptions: a space goes
//                as "%20", the fragment (from "#") is never sent, and a URL holding a control
//                byte (below 0x20, or 0x7F) anywhere is refused. A port outside 1..65535 is
//                refused too (it is never taken modulo 65536).
//   method       WebMethod code.
//   body         request body as text, used when *body_bytes is empty; never sent with GET.
//   cookies      in/out. Given (even empty): the platform's own cookie store is left out of
//                the exchange, a non-empty value goes out as the cookie line ("Cookie: " is put
//                in front unless it already holds "Cookie:"), and with auto_merge the merged
//                cookies are written back here. Not given: the process's one cookie store takes
//                part, the same for every thread: the request carries what responses to earlier
//                calls without `cookies`, on any thread, set for that server, and its own
//                response's cookies are stored for the next. A caller that wants no cookie of
//                another's gives `cookies` (empty for none). Cookies holding a CR or LF are
//                refused.
//   cookies_out  out: the cookies the response set ("Set-Cookie: " lines, each value up to its
//                first ";"), joined by "; "; with merging, the merged cookies instead.
//   headers      in/out request header block, lines separated by "\r\n". Completed with
//                "Accept: */*", "Referer: <url>", "Accept-Language: zh-cn" and, for POST,
//                "Content-Type: application/x-www-form-urlencoded" where the block lacks them
//                (complete_headers), its names normalised (normalize_headers), then the cookie
//                line appended. Afterwards it holds the block as sent. A block holding a CR
//                or LF outside a "\r\n" pair ("X-A: a\nX-B: 1") is refused like cookies
//                holding one; every other byte goes as written. A "User-Agent:" line in
//                it is the agent of the request; otherwise the default agent is used (see
//                agent_of in request_block.h: the agent ends at its line's end).
//   headers_out  out: the raw response headers, status line first, each line ended by "\r\n";
//                empty when no response arrived. They come whole up to the platform layer's
//                bound on a response head, 256 KiB in all and 100 KiB on one line. A head past
//                it fails the exchange: the body, headers_out and cookies_out come back empty
//                (send() says WebError::kHeadTooLarge).
//   no_redirect  a redirect response is itself the response instead of being followed. A
//                followed redirect to another origin (scheme, host or port) goes without the
//                block's Host, Cookie, Authorization and Proxy-Authorization lines.
//   body_bytes   in/out request body as bytes; wins over `body` when not empty. For any method
//                but GET an empty buffer is replaced by the bytes of `body`.
//   proxy        one proxy for the request, of either scheme: "host", "host:port", "[v6]:port"
//                or "http://[user[:password]@]host[:port][/]" (port 80 when none is given; the
//                credentials go to the proxy alone, as Basic). Empty: direct. Anything else is
//                refused before anything opens (send() says WebError::kProxyForm): a list
//                ("a:1 b:2", "a:1;b:2"), a per-scheme entry ("http=H https=H") and a URL of
//                another scheme ("https://", "socks5://").
//   auto_merge, complete_headers, normalize_headers: true when not given.
//
// Returns the response body, or the empty Bytes when the request was refused or could not be
// opened, nothing came back, or the body could not be read to its end (reset, time-out, larger
// than the platform layer's size bound): an incomplete body is dropped, never returned as if it
// were whole. When the request is refused or opening fails, nothing is sent and no argument is
// changed. The bounds are the platform layer's settings(); send() (request.h) takes its own.
//
// Example, a form post (request line "POST /safeurl/api/ HTTP/1.1", header lines Accept,
// Referer, Accept-Language, Content-Type, then Host, User-Agent and Content-Length):
//   Bytes answer = web_request("http://host/safeurl/api/", kPost, "username=u&password=p",
//                              nullptr, nullptr, nullptr, nullptr, /*no_redirect=*/true,
//                              nullptr, {}, /*auto_merge=*/true);
Bytes web_request(const Text& url, int method = kGet, const Text& body = {},
                  Text* cookies = nullptr, Text* cookies_out = nullptr, Text* headers = nullptr,
                  Text* headers_out = nullptr, bool no_redirect = false,
                  Bytes* body_bytes = nullptr, const Text& proxy = {},
                  std::optional<bool> auto_merge = {}, std::optional<bool> complete_headers = {},
                  std::optional<bool> normalize_headers = {});

}  // namespace safeurl
