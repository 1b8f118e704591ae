#include "proxy_environment.h"

#include <initializer_list>
#include <string_view>

#include "safeurl/platform/encoding/ascii.h"

namespace safeurl::checker {
namespace {

using platform::encoding::ascii_lower_copy;
using platform::encoding::ascii_trim;

// The first of `names` that is set and not empty, with its name; nullptr when none is.
const char* first_set(const EnvironmentLookup& lookup, std::initializer_list<const char*> names,
                      const char** found) {
  for (const char* name : names) {
    const char* value = lookup(name);
    if (value && *value) {
      *found = name;
      return value;
    }
  }
  return nullptr;
}

// True when `host` is `pattern` or lies under it.
bool host_matches(std::string_view host, std::string_view pattern) {
  if (pattern.starts_with('.')) pattern.remove_prefix(1);
  if (pattern.empty()) return false;
  const std::string folded = ascii_lower_copy(pattern);
  if (host == folded) return true;
  return host.size() > folded.size() && host.ends_with(folded) &&
         host[host.size() - folded.size() - 1] == '.';
}

bool goes_direct(std::string_view host, std::string_view no_proxy) {
  if (ascii_trim(no_proxy, " \t") == "*") return true;
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  while (!no_proxy.empty()) {
    const std::size_t comma = no_proxy.find(',');
    const std::string_view entry = ascii_trim(no_proxy.substr(0, comma), " \t");
    if (host_matches(host, entry)) return true;
    if (comma == std::string_view::npos) break;
    no_proxy.remove_prefix(comma + 1);
  }
  return false;
}

// User information as written, with the bytes that separate entries or name a scheme in the
// layer's proxy list percent-encoded; the layer decodes it back to the same credentials.
std::string in_proxy_list(std::string_view userinfo) {
  std::string out;
  for (const char c : userinfo) {
    if (c == ';' || c == '=') {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

ProxyChoice proxy_from_environment(const HttpUrl& service, const EnvironmentLookup& lookup) {
  const char* name = nullptr;
  const char* value = service.https ? first_set(lookup, {"https_proxy", "HTTPS_PROXY"}, &name)
                                    : first_set(lookup, {"http_proxy"}, &name);
  if (!value) value = first_set(lookup, {"all_proxy", "ALL_PROXY"}, &name);
  if (!value) return {};
  const char* no_proxy_name = nullptr;
  if (const char* no_proxy = first_set(lookup, {"no_proxy", "NO_PROXY"}, &no_proxy_name);
      no_proxy && goes_direct(service.host, no_proxy)) {
    return {};
  }
  std::string userinfo;
  const std::optional<HttpUrl> proxy = parse_proxy(value, &userinfo);
  if (!proxy) {
    return {"", std::string(name) + " holds no HTTP proxy as host[:port] or http://host[:port]: '" +
                    masked_password(value) + "'"};
  }
  if (userinfo.empty()) return {proxy->address(), ""};
  return {"http://" + in_proxy_list(userinfo) + "@" + proxy->address(), ""};
}

}  // namespace safeurl::checker
