// An http or https URL taken apart into scheme, user information, host, port and target.
#include "safeurl/platform/wininet/url_split.h"

#include <algorithm>
#include <charconv>

#include "safeurl/platform/encoding/ascii.h"

namespace platform::wininet {
namespace {

// `text` with `scheme` (lower case, "://" included) taken off its front in any letter case.
std::optional<std::string_view> behind_scheme(std::string_view text, std::string_view scheme) {
  if (!encoding::ascii_iequals(text.substr(0, scheme.size()), scheme)) return std::nullopt;
  return text.substr(scheme.size());
}

// The port of "host:port" from the digits behind its ":": 1 to 65535, or nullopt.
std::optional<std::uint16_t> port_of(std::string_view digits) {
  unsigned value = 0;
  const char* const end = digits.data() + digits.size();
  const auto [ptr, error] = std::from_chars(digits.data(), end, value);
  // from_chars takes no sign for an unsigned type and stops at the first non-digit, so "+80" and
  // "80a" fail, while "0080" gives 80.
  if (digits.empty() || error != std::errc() || ptr != end || value < 1 || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<SplitUrl> split_url(std::string_view url) {
  SplitUrl out;
  std::optional<std::string_view> rest = behind_scheme(url, "http://");
  if (!rest) {
    rest = behind_scheme(url, "https://");
    if (!rest) return std::nullopt;
    out.https = true;
  }
  const std::size_t end = std::min(rest->find_first_of("/?#"), rest->size());
  std::string_view authority = rest->substr(0, end);
  if (std::ranges::any_of(authority,
                          [](char c) { return c == ' ' || encoding::ascii_is_control(c); }))
    return std::nullopt;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out.has_userinfo = true;
    out.userinfo.text = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority;
  std::optional<std::string_view> port_text;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (host.find(':') == std::string_view::npos) return std::nullopt;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  out.host = std::string(host);
  if (port_text) {
    const std::optional<std::uint16_t> port = port_of(*port_text);
    if (!port) return std::nullopt;
    out.port = *port;
    out.port_given = true;
  } else {
    out.port = out.https ? 443 : 80;
  }

  std::string_view target = rest->substr(end);
  target = target.substr(0, target.find('#'));
  // The request target, with a "/" in front when the URL has none (as in "http://h?q").
  const bool slash = target.starts_with('/');
  out.target.assign(slash ? 0 : 1, '/');
  out.target.append(target.data(), target.size());
  return out;
}

}  // namespace platform::wininet
