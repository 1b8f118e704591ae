// URL decomposition on arbitrary URL texts: host, port and path never fail and keep their shape.
//
// Input: a flag byte (main_domain, keep_port, whether levels is given), a levels byte, the URL.
#include <cstdint>
#include <optional>

#include "fuzz/fuzz_input.h"
#include "safeurl/http/url.h"
#include "safeurl/text/text_ops.h"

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
    if (!keep_port) FUZZ_CHECK(find_text(host, ":") == -1);
  }
  (void)url_port(url);
  const Text path = url_path(url);
  FUZZ_CHECK(!path.empty() && path.byte(0) == '/');
  FUZZ_CHECK(path == "/" || url.view().ends_with(path.view()));
  return 0;
}
