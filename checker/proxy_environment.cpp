#include "proxy_environment.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "safeurl/platform/encoding/ascii.h"

namespace safeurl::checker {
namespace {

using platform::encoding::ascii_lower_copy;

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

// What the service's host is, for matching no_proxy entries: an address is matched by
// address, a name by its labels.
enum class HostKind { kName, kIpv4, kIpv6 };

// True when the name `host` is `pattern` or lies under it, letter case ignored; one trailing
// dot of either and one leading dot of the pattern are ignored.
bool name_matches(std::string_view host, std::string_view pattern) {
  if (pattern.ends_with('.')) pattern.remove_suffix(1);
  if (pattern.starts_with('.')) pattern.remove_prefix(1);
  if (pattern.empty()) return false;
  const std::string folded = ascii_lower_copy(pattern);
  if (host == folded) return true;
  return host.size() > folded.size() && host.ends_with(folded) &&
         host[host.size() - folded.size() - 1] == '.';
}

// The prefix length behind the "/" of a CIDR entry, read as curl reads it (atoi: digits at its
// start, 0 without any); 0 when there is no "/".
unsigned prefix_bits(std::string_view entry) {
  const std::size_t slash = entry.find('/');
  if (slash == std::string_view::npos) return 0;
  const std::string digits(entry.substr(slash + 1));
  return static_cast<unsigned>(std::strtol(digits.c_str(), nullptr, 10));
}

// True when the address `host` (an in_addr or in6_addr of `size` bytes) lies in the network of
// `entry`, "address[/bits]": its first `bits` bits are the network's. No bits, or 0, compare
// the whole address, as curl does; more bits than the address has match nothing.
bool address_matches(int family, const unsigned char* host, std::size_t size,
                     std::string_view entry) {
  const unsigned bits = prefix_bits(entry);
  if (bits > size * 8) return false;
  std::string_view address = entry.substr(0, entry.find('/'));
  if (family == AF_INET6 && address.starts_with('[') && address.ends_with(']'))
    address = address.substr(1, address.size() - 2);
  std::array<unsigned char, sizeof(in6_addr)> network{};
  if (inet_pton(family, std::string(address).c_str(), network.data()) != 1) return false;
  const std::size_t whole = bits == 0 ? size : bits / 8;
  if (std::memcmp(host, network.data(), whole) != 0) return false;
  const unsigned rest = bits == 0 ? 0 : bits % 8;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return rest == 0 || ((host[whole] ^ network[whole]) & mask) == 0;
}

// True when requests to `host` (as HttpUrl holds it) go direct under `no_proxy`, read as curl
// reads it: "*" alone for every host; otherwise entries separated by commas or blanks. A name
// matches an entry that is it or a domain above it; an IP address matches an entry of its
// family that is it or a network around it in CIDR form ("10.0.0.0/8", "::1/128"), an IPv6
// entry with or without brackets.
bool goes_direct(std::string_view host, std::string_view no_proxy) {
  if (no_proxy == "*") return true;
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  std::array<unsigned char, sizeof(in6_addr)> address{};
  const std::string host_text(host);
  HostKind kind = HostKind::kName;
  if (inet_pton(AF_INET, host_text.c_str(), address.data()) == 1) {
    kind = HostKind::kIpv4;
  } else if (inet_pton(AF_INET6, host_text.c_str(), address.data()) == 1) {
    kind = HostKind::kIpv6;
  } else if (host.ends_with('.')) {
    host.remove_suffix(1);
  }
  while (!no_proxy.empty()) {
    const std::size_t start = no_proxy.find_first_not_of(" \t,");
    if (start == std::string_view::npos) break;
    no_proxy.remove_prefix(start);
    const std::size_t end = std::min(no_proxy.find_first_of(" \t,"), no_proxy.size());
    const std::string_view entry = no_proxy.substr(0, end);
    no_proxy.remove_prefix(end);
    const bool match = kind == HostKind::kName ? name_matches(host, entry)
                       : kind == HostKind::kIpv4
                           ? address_matches(AF_INET, address.data(), 4, entry)
                           : address_matches(AF_INET6, address.data(), 16, entry);
    if (match) return true;
  }
  return false;
}

// The proxy URL "http://userinfo@address" for the layer's proxy list: the user information as
// written, with the bytes that separate entries or name a scheme in that list percent-encoded;
// the layer decodes it back to the same credentials. Made in one allocation, so that no
// outgrown buffer holds a part of the password.
platform::SecretString with_credentials(std::string_view userinfo, const std::string& address) {
  platform::SecretString url;
  std::string& out = url.text;
  out.reserve(7 + 3 * userinfo.size() + 1 + address.size());
  out += "http://";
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
  out += '@';
  out += address;
  return url;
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
  platform::SecretString userinfo;
  const std::optional<HttpUrl> proxy = parse_proxy(value, &userinfo);
  if (!proxy) {
    return {"", std::string(name) + " holds no HTTP proxy as host[:port] or http://host[:port]: '" +
                    masked_password(value) + "'"};
  }
  if (userinfo.text.empty()) return {proxy->address(), ""};
  return {with_credentials(userinfo.text, proxy->address()), ""};
}

}  // namespace safeurl::checker
