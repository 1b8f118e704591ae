// The http:// and https:// URLs the checker itself is given (the service's, a proxy's), taken
// apart far enough to check them at start and to name them in messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "safeurl/platform/secrets.h"

namespace safeurl::checker {

struct HttpUrl {
  bool https = false;
  std::string host;  // as written, lower case; an IPv6 address keeps its brackets
  int port = 80;     // as written, else the scheme's (80, 443)

  // "host:port", e.g. "127.0.0.1:8765" or "[::1]:443".
  std::string address() const { return host + ":" + std::to_string(port); }
};

// `url` as split_url (safeurl/platform/wininet/url_split.h) takes it apart: "http://" or
// "https://" (any letter case) followed by a host, an optional ":port" of 1 to 65535, and nothing
// or a path, query or fragment; nullopt otherwise. A user name or password in the URL is refused.
//   parse_http_url("HTTPS://Safe.Example/api/") -> {true, "safe.example", 443}
//   parse_http_url("http://127.0.0.1:8765")     -> {false, "127.0.0.1", 8765}
//   parse_http_url("http://:80/"), ("ftp://a/"), ("http://a:0/"), ("http://u:p@a/") -> nullopt
std::optional<HttpUrl> parse_http_url(std::string_view url);

// A proxy as curl's --proxy takes it: "host", "host:port" or "http://host[:port][/]", read as
// parse_http_url reads "http://host[:port]"; a proxy without a port listens on 1080, as curl
// assumes. Other schemes (https://, socks5://) are refused. User information in front of the
// host ("user:secret@p:3128", "http://user:secret@p:3128") is refused unless `userinfo` is
// given, which then receives it as written (percent-encoded, without its "@"); empty without.
// No copy of the proxy's text is left behind unwiped.
//   parse_proxy("p.example") -> {false, "p.example", 1080}
//   parse_proxy("http://10.0.0.1:3128/") -> {false, "10.0.0.1", 3128}
//   parse_proxy("http://u:p%40@[::1]:1", &info) -> {false, "[::1]", 1}, info "u:p%40"
std::optional<HttpUrl> parse_proxy(std::string_view proxy,
                                   platform::SecretString* userinfo = nullptr);

// `text`, a URL or proxy as given, with the password of its user information shown as "***",
// for messages: what lies between the first ":" behind any "://" and the last "@" behind that
// ":". Nothing else changes.
//   masked_password("http://user:secret@p:3128") == "http://user:***@p:3128"
//   masked_password("u:s@c:r@t@p") == "u:***@p"
//   masked_password("user@p:3128") == "user@p:3128";  masked_password("p:1") == "p:1"
std::string masked_password(std::string_view text);

}  // namespace safeurl::checker
