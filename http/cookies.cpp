#include "http/cookies.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include "text/text_ops.h"

namespace safeurl {
namespace {

constexpr std::string_view kDeleted = "=deleted";

Text from_bytes(const std::string& s) { return s.empty() ? Text() : Text(s); }

}  // namespace

Text cookie_name(const Text& item) {
  const int eq = find_text(item, "=");
  return trim_text(eq == -1 ? item : text_left(item, eq - 1));
}

bool has_cookie_name(const TextArray& items, const Text& name) {
  for (const Text& item : items.items()) {
    if (text_equal(cookie_name(item), name)) return true;
  }
  return false;
}

int index_of_text(const TextArray& items, const Text& text) {
  for (int i = 1; i <= array_count(items); ++i) {
    if (text_equal(items.at(i), text)) return i;
  }
  return -1;
}

Text join_unique(const Text& text, const Text& separator) {
  const TextArray items = split_text(text, separator);
  // The set stands in for a scan of the items seen so far (index_of_text), which would make
  // the walk quadratic; it points into `items`, which no longer changes.
  std::unordered_set<std::string_view> seen;
  seen.reserve(items.items().size());
  std::string out;
  out.reserve(text.str().size() + separator.str().size());
  for (const Text& item : items.items()) {
    if (!seen.insert(item.view()).second) continue;
    out.append(item.view());
    out.append(separator.view());
  }
  out.resize(out.size() - std::min(out.size(), separator.str().size()));
  return from_bytes(out);
}

Text merge_cookies(Text& held, Text& received) {
  held = remove_spaces(held);
  received = remove_spaces(received);

  TextArray merged = split_text(received, ";");
  // Names of every item of the merged list, kept beside it so that each held item is checked in
  // constant time instead of by has_cookie_name over the growing list.
  std::unordered_set<std::string> names;
  names.reserve(merged.items().size());
  for (const Text& item : merged.items()) names.insert(cookie_name(item).str());
  const TextArray held_items = split_text(held, ";");
  for (const Text& item : held_items.items()) {
    if (names.insert(cookie_name(item).str()).second) merged.append(item);
  }

  std::string acc;
  acc.reserve(held.str().size() + received.str().size() + 2 * merged.items().size());
  for (const Text& item : merged.items()) {
    if (item.view().ends_with(kDeleted)) continue;
    acc.append(item.view());
    acc.append("; ");
  }
  acc.resize(acc.size() - std::min<std::size_t>(acc.size(), 2));

  held = join_unique(from_bytes(acc), "; ");
  return held;
}

}  // namespace safeurl
