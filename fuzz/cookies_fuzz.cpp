// Cookie merging on arbitrary held and received cookie texts: the result is written back into
// the held text, the received text loses its spaces, and every merged item is an item of one of
// the inputs, unique, never a deleted one, with "; " as the only spaces. (The result may end in
// "; ": an empty item last in the merged list survives when another empty item precedes it, as
// with received "1;;;", which merges to "1; ".)
//
// Input: the held text and the received text, separated by a zero byte.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "safeurl/http/cookies.h"
#include "safeurl/text/text_ops.h"

namespace {

// The items of a merged text, cut at the bytes "; ": items hold no spaces, so that pair stands
// only between items (even behind an item that ends in a lone lead byte).
std::vector<std::string_view> merged_items(std::string_view s) {
  std::vector<std::string_view> items;
  if (s.empty()) return items;
  for (std::size_t at = s.find("; "); at != std::string_view::npos; at = s.find("; ")) {
    items.push_back(s.substr(0, at));
    s.remove_prefix(at + 2);
  }
  items.push_back(s);
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace safeurl;
  using namespace safeurl::fuzz;
  Input in(data, size);
  const Text held_in = in.next_text();
  const Text received_in = in.next_text();

  Text held = held_in;
  Text received = received_in;
  const Text merged = merge_cookies(held, received);
  FUZZ_CHECK(held == merged);
  FUZZ_CHECK(received == remove_spaces(received_in));
  // Every item either input holds once its spaces are gone.
  const TextArray held_items = split_text(remove_spaces(held_in), ";");
  const TextArray received_items = split_text(remove_spaces(received_in), ";");
  std::set<std::string_view> inputs;
  for (const TextArray* a : {&held_items, &received_items}) {
    for (const Text& item : a->items()) inputs.insert(item.view());
  }

  for (std::string_view item : merged_items(merged.view())) {
    FUZZ_CHECK(inputs.count(item) == 1);
    FUZZ_CHECK(!item.ends_with("=deleted"));
    FUZZ_CHECK(find_text(Text(item), " ") == -1 && find_text(Text(item), "\xA1\xA1") == -1);
  }
  const TextArray walked = split_text(merged, "; ");
  std::set<std::string_view> seen;
  for (const Text& item : walked.items()) FUZZ_CHECK(seen.insert(item.view()).second);
  return 0;
}
