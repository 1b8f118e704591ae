#include "safeurl/http/cookies.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

using std::size_t;
using std::uint32_t;
using std::uint64_t;

constexpr std::string_view kDeleted = "=deleted";
constexpr std::string_view kJoin = "; ";

Text from_bytes(std::string&& s) { return s.empty() ? Text() : Text::adopt(std::move(s)); }

bool is_lead(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// True when the walk by characters from the start of `s` ends in front of a lead byte that has no
// byte after it. Every byte below 0x80 ends a character, so only the run of lead-range bytes at
// the end needs counting: the walk pairs them up from its start, and an odd run leaves one over.
bool ends_in_lone_lead(std::string_view s) {
  size_t run = 0;
  while (run < s.size() && is_lead(s[s.size() - 1 - run])) ++run;
  return run % 2 == 1;
}

// Eight bytes read at once, for the runs of plain ASCII that make up most cookie text.
uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Bytes of `w` equal to `c`, flagged in their high bit. Only the lowest flag is sure to be right
// (a borrow can flag a byte above a true match), which is all that first_special reads.
uint64_t bytes_equal_to(uint64_t w, char c) {
  const uint64_t x = w ^ (kOnes * static_cast<unsigned char>(c));
  return (x - kOnes) & ~x & kHighs;
}

// Offset of the first of the eight bytes in `w` (in memory order) that is `a`, `b` or a byte of
// 0x80 or more; 8 when there is none. Every byte in front of it is a plain ASCII character.
unsigned first_special(uint64_t w, char a, char b) {
  static_assert(std::endian::native == std::endian::little, "bytes are read in memory order");
  const uint64_t m = bytes_equal_to(w, a) | bytes_equal_to(w, b) | (w & kHighs);
  return m == 0 ? 8 : static_cast<unsigned>(std::countr_zero(m)) / 8;
}

// `s` without its spaces, byte for byte what remove_spaces gives: walking by characters, every
// half-width and full-width space is dropped, every other character and a lone lead byte at the
// end are kept. Written into one buffer, without a copy call per piece; runs of plain ASCII move
// eight bytes at a time.
std::string strip_spaces(std::string_view s) {
  std::string out(s.size(), '\0');
  char* o = out.data();
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    if (end - p >= 8) {
      // o trails p, so eight bytes at o fit in the buffer; the ones past the run are overwritten.
      const uint64_t w = load8(p);
      const unsigned k = first_special(w, ' ', ' ');
      std::memcpy(o, &w, 8);
      o += k;
      p += k;
      if (k == 8) continue;
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      *o = static_cast<char>(c);
      o += c != ' ';
      ++p;
    } else if (end - p < 2) {
      *o++ = static_cast<char>(c);
      ++p;
    } else {
      o[0] = static_cast<char>(c);
      o[1] = p[1];
      o += (c == 0xA1 && static_cast<unsigned char>(p[1]) == 0xA1) ? 0 : 2;
      p += 2;
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

// 64-bit hash of a short byte string: eight bytes at a time, each folded in by a 64x64->128-bit
// multiply whose halves are mixed, so that names differing in one digit spread over the table.
uint64_t fold_multiply(uint64_t a, uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

uint64_t hash_bytes(std::string_view s) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    h = fold_multiply(h ^ load8(p), 0xBF58476D1CE4E5B9ull);
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = fold_multiply(h ^ w, 0x94D049BB133111EBull);
  }
  return fold_multiply(h, 0x2127599BF4325C37ull);
}

// A set of indices into a caller's list, each standing for a key (a byte string) that the caller's
// `key_of(index)` gives back. Open addressing with linear probing in one flat table sized up front
// for `max_entries`, so that a lookup touches one or two cache lines and nothing is allocated per
// entry. Each slot keeps 32 bits of the key's hash, so that keys are compared only on a likely hit.
class IndexSet {
 public:
  explicit IndexSet(size_t max_entries) {
    size_t capacity = 16;
    while (capacity < max_entries + max_entries / 2) capacity <<= 1;  // load factor at most 2/3
    slots_.resize(capacity);
    mask_ = capacity - 1;
  }

  // Starts loading the slot where the key of `hash` would be looked up first.
  void prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

  // When the set holds an index whose key equals `key` (of hash `hash`), returns false; otherwise
  // adds `index` and returns true.
  template <class KeyOf>
  bool insert(std::string_view key, uint64_t hash, uint32_t index, const KeyOf& key_of) {
    const auto tag = static_cast<uint32_t>(hash >> 32);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.index_plus_one == 0) {
        slot = Slot{index + 1, tag};
        return true;
      }
      if (slot.tag == tag && key_of(slot.index_plus_one - 1) == key) return false;
    }
  }

 private:
  struct Slot {
    uint32_t index_plus_one = 0;  // 0: empty
    uint32_t tag = 0;
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// One cookie item: a piece of the held or the received text (spaces already removed), with the
// length of its name, the bytes before its first "=" (the whole item when it has none).
struct Item {
  const char* data;
  uint32_t size;
  uint32_t name_size;

  std::string_view view() const { return {data, size}; }
  std::string_view name() const { return {data, name_size}; }
};

// Cuts a cookie text at ";" as split_text does: walking by characters (so a ";" behind a lead byte
// belongs to its character), an empty piece before a ";" is an item, and the rest behind the last
// ";" is one only when it is not empty. A lead byte that is the last byte ends the walk and stays
// in the last item. Notes the first "=" of each item on the same walk.
class ItemCutter {
 public:
  explicit ItemCutter(std::string_view s) : s_(s) {}

  // Gives the next item; false when there is none left.
  bool next(Item& item) {
    const size_t n = s_.size();
    if (piece_ >= n) return false;  // also behind a ";" that is the last byte: no empty item
    size_t eq = std::string_view::npos;
    const char* const data = s_.data();
    for (size_t i = piece_; i < n;) {
      if (n - i >= 8) {  // skip plain ASCII up to the next ";", "=" or lead byte
        const unsigned k =
            first_special(load8(data + i), ';', eq == std::string_view::npos ? '=' : ';');
        i += k;
        if (k == 8) continue;
      }
      const char c = data[i];
      if (is_lead(c)) {
        if (n - i < 2) break;
        i += 2;
        continue;
      }
      if (c == '=' && eq == std::string_view::npos) eq = i;
      if (c == ';') {
        item = make(piece_, i, eq);
        piece_ = i + 1;
        return true;
      }
      ++i;
    }
    item = make(piece_, n, eq);
    piece_ = n;
    return true;
  }

 private:
  Item make(size_t begin, size_t end, size_t eq) const {
    const size_t name_end = eq == std::string_view::npos ? end : eq;
    return Item{s_.data() + begin, static_cast<uint32_t>(end - begin),
                static_cast<uint32_t>(name_end - begin)};
  }

  std::string_view s_;
  size_t piece_ = 0;
};

// Calls `visit(item, hash of its name)` for every item of the cookie text `s`, in order. Items are
// cut and hashed, and their first slot in `set` fetched, a fixed distance ahead of the visit, so
// that the table's cache misses overlap with the work on the items in between.
template <class Visit>
void for_each_item(std::string_view s, const IndexSet& set, const Visit& visit) {
  constexpr size_t kAhead = 16;
  Item items[kAhead];
  uint64_t hashes[kAhead];
  ItemCutter cutter(s);
  size_t cut = 0;  // items cut so far; items[i % kAhead] holds item i until it is visited
  bool more = true;
  const auto cut_one = [&] {
    Item& item = items[cut % kAhead];
    if (!(more = cutter.next(item))) return;
    hashes[cut % kAhead] = hash_bytes(item.name());
    set.prefetch(hashes[cut % kAhead]);
    ++cut;
  };
  while (more && cut < kAhead) cut_one();
  for (size_t done = 0; done < cut; ++done) {
    const Item item = items[done % kAhead];
    const uint64_t hash = hashes[done % kAhead];
    if (more) cut_one();  // into the place just read
    visit(item, hash);
  }
}

// Upper bound of the number of items a cut at ";" gives: one more than the ";" bytes.
size_t max_items(std::string_view s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), ';')) + 1;
}

// `text` cut at `separator` as split_text cuts it, each piece kept at its first occurrence only,
// joined again with `separator`, without the separator at the end.
std::string join_unique_bytes(std::string_view s, std::string_view sep) {
  std::string out;
  if (s.empty()) return out;
  if (sep.empty()) return std::string(s);
  const size_t m = sep.size();
  size_t bound = 1;  // non-overlapping occurrences of the separator, at least as many as the walk's
  for (size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, at + m)) ++bound;

  std::vector<std::string_view> seen;
  seen.reserve(bound);
  IndexSet set(bound);
  const auto key_of = [&seen](uint32_t index) { return seen[index]; };
  out.reserve(s.size() + m);
  const auto take = [&](std::string_view piece) {
    if (!set.insert(piece, hash_bytes(piece), static_cast<uint32_t>(seen.size()), key_of)) return;
    seen.push_back(piece);
    out.append(piece);
    out.append(sep);
  };
  size_t piece = 0;
  for (size_t i = 0; i < s.size() && s.size() - i >= m;) {
    const size_t len = is_lead(s[i]) ? 2 : 1;
    if (s.size() - i < len) break;  // a lone lead byte at the end is never matched
    if (s[i] == sep[0] && s.compare(i, m, sep) == 0) {
      take(s.substr(piece, i - piece));
      i += m;
      piece = i;
    } else {
      i += len;
    }
  }
  if (piece < s.size()) take(s.substr(piece));
  out.resize(out.size() - std::min(out.size(), m));
  return out;
}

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
  return from_bytes(join_unique_bytes(text.view(), separator.view()));
}

// The merge works on views into the two space-free texts. With the spaces gone no item holds a
// space, so cookie_name's trim changes nothing and a name is just the bytes before the first "="
// (found on the character walk). Each held item is checked against the names of the growing list
// in one hash set, which stands for has_cookie_name's scan.
//
// The final pass of join_unique over the "; "-joined list is folded in as well: cutting that
// joined text at "; " gives back the kept items, except that a last item left empty is lost, and
// only received items can repeat one another (a held item joins the list only under a name no
// other item of the list has, and equal items have equal names). One case differs: an item that
// ends in a lone lead byte (only the last item of a text can) takes the ";" behind it into its
// character when joined, so for texts ending so the joined text is built and walked as it is.
Text merge_cookies(Text& held, Text& received) {
  held = from_bytes(strip_spaces(held.view()));
  received = from_bytes(strip_spaces(received.view()));
  const std::string_view h = held.view();
  const std::string_view r = received.view();

  const size_t bound_received = max_items(r);
  const size_t bound_all = bound_received + max_items(h);
  std::vector<Item> list;
  list.reserve(bound_all);
  IndexSet names(bound_all);
  const auto name_of = [&list](uint32_t index) { return list[index].name(); };

  bool received_names_repeat = false;
  for_each_item(r, names, [&](const Item& item, uint64_t hash) {
    list.push_back(item);
    const auto index = static_cast<uint32_t>(list.size() - 1);
    if (!names.insert(item.name(), hash, index, name_of)) received_names_repeat = true;
  });
  const size_t received_count = list.size();
  for_each_item(h, names, [&](const Item& item, uint64_t hash) {
    const auto index = static_cast<uint32_t>(list.size());
    if (names.insert(item.name(), hash, index, name_of)) list.push_back(item);
  });

  const auto kept = [](const Item& item) { return !item.view().ends_with(kDeleted); };
  std::string out;
  out.reserve(h.size() + r.size() + kJoin.size() * list.size());
  if (ends_in_lone_lead(h) || ends_in_lone_lead(r)) {
    for (const Item& item : list) {
      if (!kept(item)) continue;
      out.append(item.view());
      out.append(kJoin);
    }
    out.resize(out.size() - std::min(out.size(), kJoin.size()));
    out = join_unique_bytes(out, kJoin);
  } else {
    // The last kept item is dropped when it is empty.
    size_t end = list.size();
    const auto last = std::find_if(list.rbegin(), list.rend(), kept);
    if (last != list.rend()) {
      end = static_cast<size_t>(list.rend() - last);
      if (last->size == 0) --end;
    }
    std::vector<std::string_view> seen;
    IndexSet repeats(received_names_repeat ? received_count : 0);
    const auto seen_of = [&seen](uint32_t index) { return seen[index]; };
    for (size_t i = 0; i < end; ++i) {
      const Item& item = list[i];
      if (!kept(item)) continue;
      if (received_names_repeat && i < received_count) {
        const std::string_view v = item.view();
        if (!repeats.insert(v, hash_bytes(v), static_cast<uint32_t>(seen.size()), seen_of)) {
          continue;
        }
        seen.push_back(v);
      }
      out.append(item.data, item.size);
      out.append(kJoin);
    }
    out.resize(out.size() - std::min(out.size(), kJoin.size()));
  }

  held = from_bytes(std::move(out));
  return held;
}

}  // namespace safeurl
