// The platform's proxy and bypass list syntax.
//
// A proxy list holds entries separated by spaces or ";". "http=host:port" applies to plain HTTP
// URLs only, "https=host:port" to HTTPS URLs only, and a bare "host:port" to both; an entry for
// the scheme wins over a bare one, and the first of equal entries wins. Entries for other
// schemes ("ftp=", "socks=") are ignored. A proxy without a port listens on 80; a leading
// "http://" on the proxy is accepted.
//
//   parse_proxy_list("http=127.0.0.1:3128")        -> http "127.0.0.1:3128", no https entry
//   parse_proxy_list("p:1 https=q:2")              -> http "p:1", https "q:2"
//   parse_proxy_list("p")                          -> http and https "p:80"
//   parse_proxy_list("http=p:x") / ("") / (";")    -> nullopt (bad port, no entry)
//
// A bypass list holds host patterns separated by spaces, ";" or ","; "*" matches any run of
// characters, letter case is ignored, and "<local>" matches every host name without a dot. The
// empty bypass list bypasses nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::wininet {

struct ProxyList {
  std::optional<std::string> http;   // "host:port" for plain HTTP URLs, if any
  std::optional<std::string> https;  // "host:port" for HTTPS URLs, if any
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
// connection; `tunnel` is true for HTTPS through a proxy (CONNECT).
struct ProxyRoute {
  std::string proxy;
  bool tunnel = false;
};

// The route for a URL of the given scheme and host under `proxies` and `bypass`.
ProxyRoute choose_route(const ProxyList& proxies, const BypassList& bypass, bool https,
                        std::string_view host);

}  // namespace platform::wininet
