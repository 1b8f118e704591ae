#include "http_url.h"

#include "safeurl/platform/encoding/ascii.h"
#include "safeurl/platform/wininet/url_split.h"

namespace safeurl::checker {
namespace {

using platform::wininet::split_url;
using platform::wininet::SplitUrl;

// The checker's reading of a split URL, or nullopt for none or one with a user name.
std::optional<HttpUrl> checked(const std::optional<SplitUrl>& split) {
  if (!split || split->has_userinfo) return std::nullopt;
  std::string host = platform::encoding::ascii_lower_copy(split->host);
  // Brackets keep the host apart from the port: "::1" with port 443 reads "[::1]:443" in
  // address().
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return HttpUrl{split->https, std::move(host), split->port};
}

}  // namespace

std::optional<HttpUrl> parse_http_url(std::string_view url) { return checked(split_url(url)); }

std::optional<HttpUrl> parse_proxy(std::string_view proxy, platform::SecretString* userinfo) {
  std::string_view address = proxy;
  if (platform::encoding::ascii_iequals(proxy.substr(0, 7), "http://")) {
    address.remove_prefix(7);
  } else if (proxy.find("://") != std::string_view::npos) {
    return std::nullopt;
  }
  // Nothing but an optional "/" may follow the proxy's address.
  const std::size_t end = address.find_first_of("/?#");
  if (end != std::string_view::npos && address.substr(end) != "/") return std::nullopt;
  // The proxy may name its password: the URL made to split it is a secret string, made in one
  // allocation, and the user information is handed on without a copy.
  platform::SecretString url;
  url.text.reserve(7 + address.size());
  url.text.append("http://").append(address);
  std::optional<SplitUrl> split = split_url(url.text);
  if (userinfo) {
    platform::wipe(userinfo->text);
    if (split && split->has_userinfo) {
      *userinfo = std::move(split->userinfo);
      split->has_userinfo = false;
    }
  }
  std::optional<HttpUrl> parsed = checked(split);
  if (parsed && !split->port_given) parsed->port = 1080;
  return parsed;
}

std::string masked_password(std::string_view text) {
  const std::size_t scheme = text.find("://");
  const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t colon = text.find(':', from);
  const std::size_t at = text.rfind('@');
  // In "user@p:3128" the "@" at 4 comes before the colon at 6, which belongs to the port, so
  // nothing is masked.
  if (colon == std::string_view::npos || at == std::string_view::npos || at < colon)
    return std::string(text);
  return std::string(text.substr(0, colon + 1)) + "***" + std::string(text.substr(at));
}

}  // namespace safeurl::checker
