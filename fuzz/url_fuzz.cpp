// URL decomposition on arbitrary URL texts: host, port and path never fail and keep their shape.
//
// Input: a flag byte (main_domain, keep_port, whether levels is given), a levels byte, the URL.
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "safeurl/http/url.h"
#include "safeurl/text/text_ops.h"

namespace {

// True when `host` is a whole IPv6 literal: "[", hex digits, ":" and "." holding a ":", "]".
bool is_ipv6_literal(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  const std::string_view inside = host.substr(1, host.size() - 2);
  return inside.find(':') != std::string_view::npos &&
         inside.find_first_not_of("0123456789abcdef:.") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace safeurl;
  using namespace safeurl::fuzz;
  Input in(data, size);
  const bool main_domain = in.next_bool();
  const bool keep_port = in.next_bool();
  const std::optional<int> levels = in.next_optional_int();
  const Text url = in.next_text();

  for (const std::optional<int>& lv : {std::optional<int>(), levels}) {
    const Text host = url_host(url, main_domain, keep_port, lv);
    FUZZ_CHECK(host.is_present() == !host.empty());
    FUZZ_CHECK(to_lower(host) == host);
    FUZZ_CHECK(find_text(host, "/") == -1);
    // Without its port a host is the host with its port cut in front of a ":": behind the "]"
    // of an IPv6 literal that begins it, else at its first ":".
    const Text with_port = url_host(url, main_domain, true, lv);
    const std::string_view wp = with_port.view();
    FUZZ_CHECK(wp.starts_with(host.view()));
    if (!keep_port) {
      FUZZ_CHECK(wp.size() == host.view().size() || wp[host.view().size()] == ':');
      const std::size_t close = wp.find(']');
      const std::string_view literal =
          wp.substr(0, close == std::string_view::npos ? 0 : close + 1);
      if (is_ipv6_literal(literal) && (wp.size() == literal.size() || wp[literal.size()] == ':')) {
        FUZZ_CHECK(host.view() == literal);
      } else {
        FUZZ_CHECK(find_text(host, ":") == -1);
      }
    }
  }
  (void)url_port(url);
  const Text path = url_path(url);
  FUZZ_CHECK(!path.empty() && path.byte(0) == '/');
  FUZZ_CHECK(path == "/" || url.view().ends_with(path.view()));
  return 0;
}
