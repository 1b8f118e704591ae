#include "proxy_form.h"

#include <algorithm>
#include <string_view>

#include "safeurl/platform/encoding/ascii.h"

namespace safeurl {
namespace {

// True when `text` could name a scheme ("http", "socks5", "x-y"): letters, digits, "+", "-", ".".
bool is_scheme_name(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    const char lower = platform::encoding::ascii_lower(c);
    return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  });
}

}  // namespace

bool is_one_proxy(const Text& proxy) {
  const std::string_view text = proxy.view();
  if (text.find_first_of(" \t;") != std::string_view::npos) return false;
  // A "=" behind a scheme name starts a per-scheme entry; inside a proxy URL's user information
  // (behind its "://") it is a byte of the password.
  if (const std::size_t eq = text.find('=');
      eq != std::string_view::npos && is_scheme_name(text.substr(0, eq))) {
    return false;
  }
  const std::size_t scheme_end = text.find("://");
  return scheme_end == std::string_view::npos ||
         platform::encoding::ascii_iequals(text.substr(0, scheme_end), "http");
}

}  // namespace safeurl
