#include "safeurl/http/cookies.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

constexpr std::string_view kDeleted = "=deleted";
constexpr std::string_view kJoin = "; ";

Text from_bytes(std::string&& s) { return s.empty() ? Text() : Text::adopt(std::move(s)); }

bool is_lead(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// One item of a cookie text without spaces, with its name: the bytes before its first "=" on
// the walk by characters (the whole item when it has none). With no space left, that is what
// cookie_name gives, as its trim has nothing to remove.
struct Item {
  std::string_view text;
  std::size_t name_size = 0;

  std::string_view name() const { return text.substr(0, name_size); }
};

// The items of `s` cut at ";" as split_text cuts them: walking by characters (a ";" or "="
// behind a lead byte belongs to its character), an empty piece before a ";" is an item, the
// rest behind the last ";" is one only when it is not empty, and a lead byte that is the last
// byte ends the walk and stays in the last item, which then sets *lone_lead.
std::vector<Item> cut_items(std::string_view s, bool* lone_lead) {
  std::vector<Item> items;
  *lone_lead = false;
  std::size_t piece = 0;
  std::size_t eq = std::string_view::npos;
  const auto take = [&](std::size_t end) {
    const std::size_t name_end = eq == std::string_view::npos ? end : eq;
    items.push_back({s.substr(piece, end - piece), name_end - piece});
    eq = std::string_view::npos;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    if (is_lead(s[i])) {
      if (s.size() - i < 2) {
        *lone_lead = true;
        break;
      }
      i += 2;
      continue;
    }
    if (s[i] == '=' && eq == std::string_view::npos) eq = i;
    if (s[i] == ';') {
      take(i);
      piece = i + 1;
    }
    ++i;
  }
  if (piece < s.size()) take(s.size());
  return items;
}

// A set of byte strings that the caller keeps alive, for up to `max_entries` of them. It stands
// for the scans of has_cookie_name and index_of_text, so that the merge stays linear. A merge
// of large texts makes a lookup for every item, and each lookup into a set bigger than the
// cache waits for memory: std::unordered_set waits for a bucket, then for a node, then for the
// key; here one flat table, sized up front, holds the key's place and part of its hash side by
// side, so that a lookup mostly waits once and keys are compared only on a likely match.
class ViewSet {
 public:
  explicit ViewSet(std::size_t max_entries) {
    std::size_t capacity = 16;
    while (capacity < max_entries + max_entries / 2) capacity *= 2;  // at most 2/3 full
    slots_.resize(capacity);
    keys_.reserve(max_entries);
  }

  // Adds `key` and returns true, or returns false when an equal key is in the set already.
  bool insert(std::string_view key) {
    const std::size_t hash = std::hash<std::string_view>{}(key);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.index_plus_one == 0) {
        keys_.push_back(key);
        slot = Slot{static_cast<std::uint32_t>(keys_.size()), tag};
        return true;
      }
      if (slot.tag == tag && keys_[slot.index_plus_one - 1] == key) return false;
    }
  }

 private:
  struct Slot {
    std::uint32_t index_plus_one = 0;  // into keys_; 0 for an empty slot
    std::uint32_t tag = 0;             // the high half of the key's hash
  };
  std::vector<Slot> slots_;
  std::vector<std::string_view> keys_;
};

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

// A hash set of the items taken stands for index_of_text's scan of the items seen.
Text join_unique(const Text& text, const Text& separator) {
  const TextArray items = split_text(text, separator);
  std::unordered_set<std::string_view> seen;
  std::string out;
  for (const Text& item : items.items()) {
    if (!seen.insert(item.view()).second) continue;
    out.append(item.view()).append(separator.view());
  }
  out.resize(out.size() - std::min(out.size(), separator.view().size()));
  return from_bytes(std::move(out));
}

// The merged list is built from views into the two space-free texts, with one set of the names
// in the list standing for has_cookie_name's scan.
//
// The final join_unique over the "; "-joined list is folded in: cutting the joined text at "; "
// gives back the kept items, except that a last item left empty is lost (nothing follows the
// last separator); and only received items can repeat one another, since a held item joins the
// list only under a name no other item has, and equal items have equal names. One case
// differs: an item that ends in a lone lead byte (only the last item of a text can) takes the
// ";" behind it into its character when joined, so for such texts the joined text is built and
// passed through join_unique as it stands.
Text merge_cookies(Text& held, Text& received) {
  held = remove_spaces(held);
  received = remove_spaces(received);
  bool held_lone_lead = false;
  bool received_lone_lead = false;
  const std::vector<Item> held_items = cut_items(held.view(), &held_lone_lead);
  std::vector<Item> list = cut_items(received.view(), &received_lone_lead);
  const std::size_t received_count = list.size();

  ViewSet names(received_count + held_items.size());
  bool received_names_repeat = false;
  for (const Item& item : list) received_names_repeat |= !names.insert(item.name());
  for (const Item& item : held_items) {
    if (names.insert(item.name())) list.push_back(item);
  }
  const auto kept = [](const Item& item) { return !item.text.ends_with(kDeleted); };

  std::string out;
  out.reserve(held.view().size() + received.view().size() + kJoin.size() * list.size());
  if (held_lone_lead || received_lone_lead) {
    for (const Item& item : list) {
      if (kept(item)) out.append(item.text).append(kJoin);
    }
    out.resize(out.size() - std::min(out.size(), kJoin.size()));
    held = join_unique(from_bytes(std::move(out)), Text(kJoin));
    return held;
  }
  // The last kept item is lost when it is empty.
  std::size_t end = list.size();
  while (end > 0 && !kept(list[end - 1])) --end;
  if (end > 0 && list[end - 1].text.empty()) --end;
  ViewSet repeats(received_names_repeat ? received_count : 0);
  for (std::size_t i = 0; i < end; ++i) {
    if (!kept(list[i])) continue;
    if (received_names_repeat && i < received_count && !repeats.insert(list[i].text)) continue;
    out.append(list[i].text).append(kJoin);
  }
  out.resize(out.size() - std::min(out.size(), kJoin.size()));
  held = from_bytes(std::move(out));
  return held;
}

}  // namespace safeurl
