// Proxy and bypass lists read in the platform's syntax, and the route they give a URL.
#include "proxy_list.h"

#include <algorithm>

#include "safeurl/platform/encoding/ascii.h"
#include "safeurl/platform/wininet/url_split.h"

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

// `text` with each "%XX" turned into its byte, as a URL's user information is read; a "%" not
// followed by two hex digits stays as it is. nullopt when a NUL would result: the credentials
// go to libcurl as C strings. Wiped when it goes, as it may be a password.
std::optional<SecretString> percent_decoded(std::string_view text) {
  SecretString decoded;
  std::string& out = decoded.text;
  out.reserve(text.size());  // never grows past it, so no copy is left behind
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high =
        text[i] == '%' && i + 2 < text.size() ? encoding::ascii_hex_value(text[i + 1]) : -1;
    const int low = high >= 0 ? encoding::ascii_hex_value(text[i + 2]) : -1;
    if (low < 0) {
      out.push_back(text[i]);
      continue;
    }
    if (high == 0 && low == 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

// "[http://][user[:password]@]host[:port][/]" as a proxy, or nullopt when malformed. User
// information is taken only behind "http://", where it reads as in a proxy URL.
std::optional<ProxyServer> parse_proxy(std::string_view value) {
  const bool as_url = value.size() >= 7 && encoding::ascii_iequals(value.substr(0, 7), "http://");
  if (as_url) value.remove_prefix(7);
  if (!value.empty() && value.back() == '/') value.remove_suffix(1);
  if (value.empty() || value.find_first_of("/?#") != std::string_view::npos) return std::nullopt;
  // The URL and its parts hold the password: wiped when they go.
  const SecretString url("http://" + std::string(value));
  const std::optional<SplitUrl> split = split_url(url.text);
  if (!split || (split->has_userinfo && !as_url)) return std::nullopt;
  ProxyServer proxy;
  const bool ipv6 = split->host.find(':') != std::string::npos;
  proxy.address =
      (ipv6 ? "[" + split->host + "]" : split->host) + ":" + std::to_string(split->port);
  if (split->has_userinfo) {
    const std::string_view userinfo = split->userinfo.text;
    const std::size_t colon = userinfo.find(':');
    std::optional<SecretString> user = percent_decoded(userinfo.substr(0, colon));
    std::optional<SecretString> password = colon == std::string_view::npos
                                               ? SecretString()
                                               : percent_decoded(userinfo.substr(colon + 1));
    if (!user || !password) return std::nullopt;
    proxy.user = std::move(*user);
    proxy.password = std::move(*password);
  }
  return proxy;
}

// True when `text` can name a scheme in front of "=" (letters, digits, "+", "-", "."), so that a
// "=" inside a proxy URL's user information, behind its "://", is not read as one.
bool is_scheme_name(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    const char lower = encoding::ascii_lower(c);
    return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  });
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
  std::optional<ProxyServer> bare;
  bool any = false;
  for (std::string_view entry : split_entries(text, " ;\t")) {
    std::size_t eq = entry.find('=');
    if (eq != std::string_view::npos && !is_scheme_name(entry.substr(0, eq)))
      eq = std::string_view::npos;
    std::string_view scheme =
        eq == std::string_view::npos ? std::string_view{} : entry.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? entry : entry.substr(eq + 1);
    bool is_http = encoding::ascii_iequals(scheme, "http");
    bool is_https = encoding::ascii_iequals(scheme, "https");
    if (eq != std::string_view::npos && !is_http && !is_https) {
      any = true;  // a well-formed entry for a scheme this layer does not speak
      continue;
    }
    std::optional<ProxyServer> proxy = parse_proxy(value);
    if (!proxy) return std::nullopt;
    any = true;
    std::optional<ProxyServer>& slot = is_http ? list.http : is_https ? list.https : bare;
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
  for (std::string_view entry : split_entries(text, " ;,\t")) {
    // An IPv6 address may stand in brackets, as in a URL; hosts are matched without them.
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']')
      entry = entry.substr(1, entry.size() - 2);
    patterns_.emplace_back(entry);
  }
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
  const std::optional<ProxyServer>& entry = https ? proxies.https : proxies.http;
  if (!entry || bypass.bypasses(host)) return {};
  return {entry->address, https, entry->user, entry->password};
}

}  // namespace platform::wininet
