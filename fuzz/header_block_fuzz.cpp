// Header block normalisation on arbitrary blocks: every kept line keeps its length and its bytes
// up to letter case, only lines without a colon are dropped, and normalising twice changes
// nothing.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "safeurl/http/header_block.h"
#include "safeurl/text/text_ops.h"

namespace {

// Equal up to the case of ASCII letters.
bool same_but_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace safeurl;
  using namespace safeurl::fuzz;
  Input in(data, size);
  const Text block = in.next_text();

  const Text out = normalize_header_block(block);
  FUZZ_CHECK(out.is_present() == !out.empty());
  FUZZ_CHECK(normalize_header_block(out) == out);

  const TextArray lines = split_text(block, "\r\n");
  const TextArray kept = split_text(out, "\r\n");
  int k = 0;
  for (int i = 1; i <= array_count(lines); ++i) {
    const Text& line = lines.at(i);
    const int colon = find_text(line, ":");
    if (colon == -1) continue;
    ++k;
    FUZZ_CHECK(k <= array_count(kept));
    const Text& got = kept.at(k);
    FUZZ_CHECK(find_text(got, ":") == colon);  // the name keeps its length
    FUZZ_CHECK(text_mid(got, colon, text_length(got)) == text_mid(line, colon, text_length(line)));
    FUZZ_CHECK(same_but_case(got.view(), line.view()));
  }
  FUZZ_CHECK(k == array_count(kept));

  const Text word = in.next_text();
  const Text cap = capitalize_first(word);
  FUZZ_CHECK(same_but_case(cap.view(), word.view()));
  return 0;
}
