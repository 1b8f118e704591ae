#include "proxy_list.h"

#include <charconv>

#include "safeurl/platform/encoding/ascii.h"

namespace platform::wininet {
namespace {

std::vector<std::string_view> split_entries(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> entries;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of(separators, pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) entries.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return entries;
}

// "host[:port]" (optionally behind "http://") as "host:port", or nullopt when malformed.
std::optional<std::string> normalise_proxy(std::string_view value) {
  if (value.size() >= 7 && encoding::ascii_iequals(value.substr(0, 7), "http://"))
    value.remove_prefix(7);
  if (!value.empty() && value.back() == '/') value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c == ' ' || encoding::ascii_is_control(c) || c == '/' || c == '@' || c == '?' || c == '#')
      return std::nullopt;
  }
  std::string_view host = value;
  std::string_view port;
  if (value.front() == '[') {
    std::size_t close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = value.substr(0, close + 1);
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    std::size_t colon = value.rfind(':');
    if (colon != std::string_view::npos) {
      host = value.substr(0, colon);
      port = value.substr(colon + 1);
      if (host.find(':') != std::string_view::npos) return std::nullopt;
    }
  }
  if (host.empty() || host == "[]") return std::nullopt;
  unsigned number = 80;
  if (!port.empty() || value.back() == ':') {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc{} || end != port.data() + port.size() || number == 0 || number > 65535)
      return std::nullopt;
  }
  return std::string(host) + ":" + std::to_string(number);
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative '*' matching with one backtrack point.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() &&
               encoding::ascii_lower(pattern[p]) == encoding::ascii_lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::optional<ProxyList> parse_proxy_list(std::string_view text) {
  ProxyList list;
  std::optional<std::string> bare;
  bool any = false;
  for (std::string_view entry : split_entries(text, " ;\t")) {
    std::size_t eq = entry.find('=');
    std::string_view scheme =
        eq == std::string_view::npos ? std::string_view{} : entry.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? entry : entry.substr(eq + 1);
    bool is_http = encoding::ascii_iequals(scheme, "http");
    bool is_https = encoding::ascii_iequals(scheme, "https");
    if (eq != std::string_view::npos && !is_http && !is_https) {
      any = true;  // a well-formed entry for a scheme this layer does not speak
      continue;
    }
    std::optional<std::string> proxy = normalise_proxy(value);
    if (!proxy) return std::nullopt;
    any = true;
    std::optional<std::string>& slot = is_http ? list.http : is_https ? list.https : bare;
    if (!slot) slot = std::move(proxy);
  }
  if (!any) return std::nullopt;
  if (bare) {
    if (!list.http) list.http = bare;
    if (!list.https) list.https = bare;
  }
  return list;
}

BypassList::BypassList(std::string_view text) {
  for (std::string_view entry : split_entries(text, " ;,\t")) patterns_.emplace_back(entry);
}

bool BypassList::bypasses(std::string_view host) const {
  for (const std::string& pattern : patterns_) {
    if (encoding::ascii_iequals(pattern, "<local>")) {
      if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos)
        return true;
    } else if (glob_match(pattern, host)) {
      return true;
    }
  }
  return false;
}

ProxyRoute choose_route(const ProxyList& proxies, const BypassList& bypass, bool https,
                        std::string_view host) {
  const std::optional<std::string>& entry = https ? proxies.https : proxies.http;
  if (!entry || bypass.bypasses(host)) return {};
  return {*entry, https};
}

}  // namespace platform::wininet
