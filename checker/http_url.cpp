#include "http_url.h"

#include <charconv>

#include "safeurl/platform/encoding/ascii.h"

namespace safeurl::checker {
namespace {

using platform::encoding::ascii_lower_copy;

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  return platform::encoding::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// "host[:port]" followed by the end or "/", "?", "#".
std::optional<HttpUrl> parse_authority(std::string_view rest, bool https, int default_port) {
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  for (const char c : authority) {
    if (platform::encoding::ascii_is_control(c) || c == ' ') return std::nullopt;
  }
  std::string_view host = authority;
  std::optional<std::string_view> port_text;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (host.empty() || host == "[]") return std::nullopt;
  HttpUrl url{https, ascii_lower_copy(host), default_port};
  if (port_text) {
    int port = 0;
    const auto [ptr, error] =
        std::from_chars(port_text->data(), port_text->data() + port_text->size(), port);
    if (port_text->empty() || error != std::errc() ||
        ptr != port_text->data() + port_text->size() || port < 1 || port > 65535) {
      return std::nullopt;
    }
    url.port = port;
  }
  return url;
}

}  // namespace

std::optional<HttpUrl> parse_http_url(std::string_view url) {
  if (starts_with_folded(url, "http://")) return parse_authority(url.substr(7), false, 80);
  if (starts_with_folded(url, "https://")) return parse_authority(url.substr(8), true, 443);
  return std::nullopt;
}

std::optional<HttpUrl> parse_proxy(std::string_view proxy) {
  if (starts_with_folded(proxy, "http://")) {
    proxy.remove_prefix(7);
  } else if (proxy.find("://") != std::string_view::npos) {
    return std::nullopt;
  }
  std::optional<HttpUrl> parsed = parse_authority(proxy, false, 1080);
  // Nothing but an optional "/" may follow the proxy's address.
  const std::size_t end = proxy.find_first_of("/?#");
  if (end != std::string_view::npos && proxy.substr(end) != "/") return std::nullopt;
  return parsed;
}

}  // namespace safeurl::checker
