// The platform's proxy and bypass list syntax.
//
// A proxy list holds entries separated by spaces or ";". "http=host:port" applies to plain HTTP
// URLs only, "https=host:port" to HTTPS URLs only, and a bare "host:port" to both; an entry for
// the scheme wins over a bare one, and the first of equal entries wins. Entries for other
// schemes ("ftp=", "socks=") are ignored. A proxy without a port listens on 80; a leading
// "http://" on the proxy is accepted, and with it the user information of a proxy URL,
// "http://user:password@host:port", percent-decoded: the credentials the proxy is sent.
//
//   parse_proxy_list("http=127.0.0.1:3128")        -> http "127.0.0.1:3128", no https entry
//   parse_proxy_list("p:1 https=q:2")              -> http "p:1", https "q:2"
//   parse_proxy_list("p")                          -> http and https "p:80"
//   parse_proxy_list("http://u:p%3Bw@[::1]:1")     -> both "[::1]:1", user "u", password "p;w"
//   parse_proxy_list("http=p:x") / ("") / (";")    -> nullopt (bad port, no entry)
//   parse_proxy_list("u@p:1") / ("http://u:%00@p") -> nullopt (credentials without "http://",
//                                                     a NUL in them)
//
// A bypass list holds host patterns separated by spaces, ";" or ","; "*" matches any run of
// characters, letter case is ignored, and "<local>" matches every host name without a dot. An
// IPv6 address matches with or without brackets ("[::1]", "::1"). The empty bypass list
// bypasses nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "safeurl/platform/secrets.h"

namespace platform::wininet {

// One proxy of a list: where it listens and the credentials its entry names, if any.
// The credentials are wiped when they go.
struct ProxyServer {
  std::string address;               // "host:port"; an IPv6 host in brackets
  std::optional<SecretString> user;  // percent-decoded; set when the entry has user information
  SecretString password;             // percent-decoded; empty when the entry names none

  bool operator==(const ProxyServer&) const = default;
};

struct ProxyList {
  std::optional<ProxyServer> http;   // the proxy for plain HTTP URLs, if any
  std::optional<ProxyServer> https;  // the proxy for HTTPS URLs, if any
};

// The entries of `text`, or nullopt when an entry is malformed or no entry is usable.
std::optional<ProxyList> parse_proxy_list(std::string_view text);

class BypassList {
 public:
  BypassList() = default;
  explicit BypassList(std::string_view text);

  // True when requests to `host` go direct although a proxy is set.
  bool bypasses(std::string_view host) const;

 private:
  std::vector<std::string> patterns_;
};

// How one request reaches its server: `proxy` is the proxy's "host:port", empty for a direct
// connection; `tunnel` is true for HTTPS through a proxy (CONNECT); `user` and `password` are
// the proxy's credentials, sent to it alone.
struct ProxyRoute {
  std::string proxy;
  bool tunnel = false;
  std::optional<SecretString> user;
  SecretString password;
};

// The route for a URL of the given scheme and host under `proxies` and `bypass`.
ProxyRoute choose_route(const ProxyList& proxies, const BypassList& bypass, bool https,
                        std::string_view host);

}  // namespace platform::wininet
