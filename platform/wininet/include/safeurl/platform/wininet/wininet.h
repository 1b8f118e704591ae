// The HTTP client operations the request routine is written against, as our own small layer over
// libcurl. Handles nest: an internet handle (agent and proxy settings) owns connections (host and
// port), a connection owns requests (verb, path, flags). Closing a handle closes what it owns.
//
// Behaviour of the layer:
// - No environment is read: http_proxy/https_proxy/no_proxy are ignored; a DIRECT handle uses no
//   proxy at all.
// - Proxy lists: entries separated by spaces or ";"; "scheme=host:port" applies to one scheme,
//   a bare "host:port" to all. The empty bypass list bypasses nothing. Plain HTTP goes to the
//   proxy with the absolute URL in the request line; HTTPS goes through a CONNECT tunnel. A
//   proxy written as a URL with credentials, "http://user:password@host:port" (percent-encoded),
//   is sent them with Basic authentication; a tunnel opened with them serves that request alone.
// - On the wire: HTTP/1.1; the caller's header lines in their order; Host, User-Agent (the agent
//   text, unless the caller's block has its own "User-Agent:" line, which then is the only one)
//   and Content-Length for a body. Nothing else is added; the body comes back as sent (chunked
//   transfer decoded, no content decoding).
// - Redirects (301, 302, 303, 307, 308 with a Location) are followed, at most 10, unless
//   INTERNET_FLAG_NO_AUTO_REDIRECT; a POST answered by 301 or 302, and any verb but HEAD answered
//   by 303, is repeated as a GET without body; 307 and 308 keep verb and body. HTTPS to plain
//   HTTP is never followed (the redirect is then the response); an 11th redirect fails the send
//   with ERROR_HTTP_REDIRECT_FAILED. The raw headers are those of the final response. A hop to
//   another origin than the first hop's (scheme, host or port differs) goes without the caller's
//   Host, Cookie, Authorization and Proxy-Authorization lines, and with its own Host; a hop back
//   to the first origin has them again.
// - One in-memory cookie store per process takes part in every request without
//   INTERNET_FLAG_NO_COOKIES; with the flag it is neither read nor written.
// - Connections are kept and reused: a finished exchange leaves its connection open in one
//   process-wide cache, and the next request to the same origin by the same proxy route reuses
//   it from any thread; a new connection to a known host resumes its TLS session. A connection
//   idle for 60 s is closed. A kept connection the server has closed meanwhile, or that
//   received bytes nobody asked for, is replaced before the request goes out on it. When a kept
//   connection closes after the request went out and before any answer, GET, HEAD, PUT, DELETE,
//   OPTIONS and TRACE go once more on a new connection; any other verb (POST among them) is not
//   sent again and fails with ERROR_HTTP_NOT_RESENT. A tunnel opened with the caller's own
//   Proxy-Authorization line is used for that request alone.
// - TLS 1.2 or above; peers and host names are always verified (the system's CA store, or the
//   CA file and directory of the request or of settings()).
// - A caller's header line is matched by its name after leading blanks, and sent as written
//   (a leading blank folds it into the line before it). Proxy-Authorization goes to the proxy: in
//   the request to a plain-HTTP proxy, on the CONNECT request of a tunnel, never inside it.
// - Host names in the reserved ".invalid" domain fail as unresolvable without a lookup.
// - The body is streamed: memory stays bounded by a small buffer whatever the body's size.
// - Bounds of a request (time-outs, body size, CA file and directory) come from
//   InternetSetOptionA on its handle, else from settings().
// - Closing a handle from another thread makes a call blocked on a request under it (send or
//   read) return promptly with ERROR_INTERNET_OPERATION_CANCELLED.
// - Safe for many threads at once, each with its own handles. settings() may be changed with
//   update_settings() at any time, also while requests run: each request takes a copy when it is
//   sent.
// - A HINTERNET is a number, not an address: a closed handle stays invalid, and using or closing
//   it again fails with ERROR_INVALID_HANDLE.
// - Failures are results: a null handle or false, with last_error() telling why.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <cstdint>

#include "safeurl/platform/wininet/errors.h"
#include "safeurl/platform/wininet/settings.h"
#include "safeurl/platform/wininet/types.h"

namespace platform::wininet {

// The calling thread's code of the last failure, ERROR_SUCCESS after a success.
DWORD last_error();

// Starts the layer's own thread, which runs every transfer, unless it runs already. A program
// that starts threads of its own up to a limit (a pool as large as the system allows) calls it
// first, so that the layer's thread is not the one refused; otherwise the first send starts it.
// True once it runs; false with ERROR_MAX_THRDS_REACHED when the system could not start it (a
// send tries again, at most once a second), ERROR_INTERNET_INTERNAL_ERROR when libcurl could not
// be set up.
//   if (!start_transfer_thread()) report(last_error());  // then start the pool
bool start_transfer_thread();

// An internet handle; `agent` (nullptr: none) is the User-Agent of every request made through it.
// access_type DIRECT ignores `proxy`; PROXY requires a non-empty proxy list. Null on failure,
// also for an agent holding a control character other than tab (a line break would end the
// header it goes in).
HINTERNET InternetOpenA(const char* agent, DWORD access_type, const char* proxy,
                        const char* proxy_bypass, DWORD flags);

// A connection handle for `server` and `port` (0: the scheme's default port). `user` and
// `password` must be nullptr; service must be INTERNET_SERVICE_HTTP. Null on failure. Nothing is
// sent yet.
HINTERNET InternetConnectA(HINTERNET internet, const char* server, std::uint16_t port,
                           const char* user, const char* password, DWORD service, DWORD flags,
                           std::uintptr_t context);

// A request handle; the request line is `verb` `object` `version`. `verb` nullptr means "GET".
// `object` is the request target byte for byte as given (bytes over 0x7F and a query included,
// nothing re-encoded), with three exceptions: nullptr or empty means "/", a space goes as "%20",
// and a fragment (from the first "#") is never sent; a control character anywhere in it fails
// the call.
//   "/\xd6\xd0?x=\xb0\xa1" -> "GET /\xd6\xd0?x=\xb0\xa1 HTTP/1.1";  "/a b#c" -> "GET /a%20b
//   HTTP/1.1"
// `version` must be nullptr or "HTTP/1.1" (the only version spoken). `referrer` and
// `accept_types` are not used (pass nullptr). Null on failure (ERROR_INVALID_PARAMETER).
HINTERNET HttpOpenRequestA(HINTERNET connect, const char* verb, const char* object,
                           const char* version, const char* referrer, const char** accept_types,
                           DWORD flags, std::uintptr_t context);

// Sends the request with the "\r\n"-separated lines of `headers` (headers_length bytes; nullptr
// with 0 for none) and `optional_length` bytes of `optional` as the body, and receives the
// response headers. False on failure (resolution, connection, TLS, time-out, a malformed head,
// ERROR_HTTP_HEADERS_TOO_LARGE for one over 256 KiB, more than 10 redirects, the total time-out,
// the handle closed meanwhile, ERROR_HTTP_NOT_RESENT (see above), ERROR_MAX_THRDS_REACHED when
// the system could not start the layer's thread: tried again at most once a second;
// ERROR_HTTP_NO_ANSWER when the server closed the connection without answering; through a
// proxy, the ERROR_INTERNET_PROXY_* codes of errors.h, which name the proxy, not the server;
// ERROR_NOT_ENOUGH_MEMORY when memory ran out before the request went out and
// ERROR_HTTP_ANSWER_OUT_OF_MEMORY after). The
// optional data is copied: it need not outlive the call. A headers_length of 0xFFFFFFFF means
// `headers` is NUL-terminated.
bool HttpSendRequestA(HINTERNET request, const char* headers, DWORD headers_length,
                      const void* optional, DWORD optional_length);

// Copies up to `to_read` further bytes of the response body into `buffer` and sets *read; *read
// is 0 at the end of the body and on failure (then the result is false). The bytes that arrived
// before a failure are handed out first. Failures: ERROR_INTERNET_CONNECTION_ABORTED (the
// connection closed before the length the response declares, or inside a chunked body),
// ERROR_INTERNET_CONNECTION_RESET (the connection was reset), ERROR_INTERNET_TIMEOUT
// (receive_timeout_ms without data), ERROR_HTTP_ANSWER_OUT_OF_MEMORY (memory ran out),
// ERROR_INTERNET_RESPONSE_TOO_LARGE (the body passed
// max_body_bytes; a declared Content-Length over it fails the first read),
// ERROR_INTERNET_INCORRECT_HANDLE_STATE (no successful send).
bool InternetReadFile(HINTERNET request, void* buffer, DWORD to_read, DWORD* read);

// HTTP_QUERY_RAW_HEADERS_CRLF: copies the raw headers with a terminating NUL into `buffer` and
// sets *buffer_length to their length without the NUL. When they do not fit (text plus NUL over
// *buffer_length), returns false with ERROR_INSUFFICIENT_BUFFER, leaves the buffer unchanged and
// sets *buffer_length to the size needed, NUL included. No response: false, buffer unchanged.
// HTTP_QUERY_CONTENT_LENGTH: the same with the declared body length of the final response, e.g.
// "1024"; false with ERROR_HTTP_HEADER_NOT_FOUND when it declares none.
// HTTP_QUERY_PROXY_STATUS_CODE: the same with the status the proxy refused the last send with
// (after ERROR_INTERNET_PROXY_REFUSED), e.g. "407"; false with ERROR_HTTP_HEADER_NOT_FOUND when
// no proxy refused it.
bool HttpQueryInfoA(HINTERNET request, DWORD info_level, void* buffer, DWORD* buffer_length,
                    DWORD* index);

// Sets a bound of the request `handle` from its next HttpSendRequestA on, over settings().
// `buffer` holds a DWORD (`length` 4) for the time-outs, a std::uint64_t (`length` 8) for
// INTERNET_OPTION_MAX_BODY_BYTES and a path for the CA options. False with
// ERROR_INVALID_PARAMETER for another option or length, or for a path holding a NUL;
// ERROR_INTERNET_INCORRECT_HANDLE_TYPE for an internet or connection handle;
// ERROR_INVALID_HANDLE for a closed handle.
//   DWORD ms = 5000;
//   InternetSetOptionA(request, INTERNET_OPTION_TOTAL_TIMEOUT, &ms, sizeof ms);
bool InternetSetOptionA(HINTERNET handle, DWORD option, const void* buffer, DWORD length);

// INTERNET_OPTION_URL on a request that has a response: copies the absolute URL of the final
// response with a NUL into `buffer` and sets *buffer_length to its length without the NUL:
// scheme, server, the port unless it is the scheme's default, and the target as sent (no
// fragment); after followed redirects, the last Location resolved against the URL before it.
// Buffer rules as for HttpQueryInfoA.
bool InternetQueryOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD* buffer_length);

// Releases a handle and everything it owns; a null handle is accepted and does nothing (true).
// A send or read running on another thread on a request under it ends promptly with
// ERROR_INTERNET_OPERATION_CANCELLED.
bool InternetCloseHandle(HINTERNET handle);

}  // namespace platform::wininet
