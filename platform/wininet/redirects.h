// One hop of a request and the rule that turns a redirect response into the next hop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::wininet {

// Where and how one hop is sent.
struct Hop {
  bool https = false;
  std::string host;                         // as in the URL, without brackets for IPv6
  std::uint16_t port = 0;                   // the port connected to, never 0
  std::string url;                          // absolute URL libcurl connects by
  std::optional<std::string> target;        // request target sent verbatim, if not the URL's path
  std::optional<std::string> proxy_target;  // the same in absolute form, for a plain proxy
  std::string verb;                         // "GET", "POST", ...
  bool send_body = false;                   // whether the request body goes with this hop
  // Whether the caller's Host, Cookie, Authorization and Proxy-Authorization lines go with this
  // hop: only to the origin of the first hop.
  bool keep_credentials = true;
};

// True when `a` and `b` have one origin: scheme, host (ignoring ASCII letter case) and port.
bool same_origin(const Hop& a, const Hop& b);

// At most this many redirects are followed for one send.
inline constexpr int kMaxRedirects = 10;

// The hop that follows `current` after a response with `status` whose Location resolved to
// `location` (absolute, as libcurl reports it; nullptr or empty when absent). nullopt when the
// response is not followed: no redirect status (301, 302, 303, 307, 308), no Location, a scheme
// other than http/https, HTTPS to plain HTTP, or plain HTTP to HTTPS without
// `follow_to_https`. 303 turns every verb but HEAD into a bodiless GET; 301 and 302 turn a POST
// into a bodiless GET; otherwise verb and body stay.
//   next_hop(302, "http://h/b", {POST "http://h/a"}, true) -> GET "http://h/b", no body
//   next_hop(307, "http://h/b", {POST ...}, true)          -> POST "http://h/b" with the body
//   next_hop(301, "http://h/b", {https GET ...}, true)     -> nullopt
std::optional<Hop> next_hop(int status, const char* location, const Hop& current,
                            bool follow_to_https);

// The absolute URL the first Location line of `raw_head` (a raw response head) points at,
// resolved against `base`, the URL the response came from; nullopt without a Location or when
// it cannot be resolved. The path is taken as it is written (no dot segments removed, nothing
// re-encoded); a user name and password in it are dropped.
//   location_url("http://h/a/b", "HTTP/1.1 302 Found\r\nLocation: c?x=1\r\n")
//       == "http://h/a/c?x=1"
//   location_url("http://h/a", "HTTP/1.1 302 Found\r\nLocation: http://u:p@g/\r\n")
//       == "http://g/"
std::optional<std::string> location_url(const std::string& base, std::string_view raw_head);

}  // namespace platform::wininet
