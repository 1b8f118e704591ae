#include "idna_host.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "safeurl/platform/encoding/ascii.h"

namespace safeurl {
namespace {

// Frees what libidn2 allocated.
struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

// An ASCII letter, either case.
bool is_letter(char c) {
  const char lower = platform::encoding::ascii_lower(c);
  return lower >= 'a' && lower <= 'z';
}

// True when `text` is a URL scheme: a letter, then letters, digits, "+", "-" or ".".
bool is_scheme(std::string_view text) {
  return !text.empty() && is_letter(text.front()) && std::ranges::all_of(text, [](char c) {
    return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// The start and length of the host in `url` (see url_with_idna_host).
std::pair<std::size_t, std::size_t> host_span(std::string_view url) {
  std::size_t from = url.size() - platform::encoding::ascii_trim_start(url).size();
  if (const std::size_t scheme = url.find("://", from);
      scheme != std::string_view::npos && is_scheme(url.substr(from, scheme - from))) {
    from = scheme + 3;
  }
  std::string_view authority = url.substr(from);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    from += at + 1;
    authority.remove_prefix(at + 1);
  }
  return {from, std::min(authority.find(':'), authority.size())};
}

// `host`'s IDNA form, or nullopt when IDNA refuses it. A character IDNA2008 disallows (an
// emoji, a symbol) gets a second try under the transitional mapping.
std::optional<std::string> idna_of(const std::string& host) {
  const auto lookup = [&host](int flags, int* rc) -> std::optional<std::string> {
    char* out = nullptr;
    *rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(host.c_str()),
                         reinterpret_cast<std::uint8_t**>(&out), flags);
    const std::unique_ptr<char, Idn2Free> owned(out);
    if (*rc != IDN2_OK || out == nullptr) return std::nullopt;
    return std::string(out);
  };
  int rc = IDN2_OK;
  std::optional<std::string> ascii = lookup(IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, &rc);
  if (!ascii && rc == IDN2_DISALLOWED) ascii = lookup(IDN2_NFC_INPUT | IDN2_TRANSITIONAL, &rc);
  return ascii;
}

}  // namespace

std::optional<std::string> url_with_idna_host(std::string_view url) {
  const auto [from, length] = host_span(url);
  const std::string host(url.substr(from, length));
  if (std::ranges::none_of(host, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return std::nullopt;
  // A zero byte would end the name early for libidn2, which reads C strings.
  if (host.find('\0') != std::string::npos) return std::nullopt;
  const std::optional<std::string> ascii = idna_of(host);
  if (!ascii) return std::nullopt;
  std::string out(url.substr(0, from));
  out += *ascii;
  out += url.substr(from + length);
  return out;
}

}  // namespace safeurl
