// The text primitives and extraction helpers against their invariants, on arbitrary bytes.
//
// Input: parameter bytes (start, count, flags), then three texts separated by zero bytes: the
// text, a needle (also separator and marker) and a replacement (also end marker).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "gbk.h"
#include "safeurl/text/byte_ops.h"
#include "safeurl/text/extract.h"
#include "safeurl/text/text_ops.h"

namespace safeurl::fuzz {
namespace {

bool contains(const Text& hay, const Text& piece) {
  return hay.view().find(piece.view()) != std::string_view::npos;
}

// Offsets at which a character begins, walking from `from`; a lone lead byte at the end is not
// one (no match may begin there).
std::vector<bool> char_starts(std::string_view s, std::size_t from) {
  std::vector<bool> starts(s.size() + 1, false);
  std::size_t i = from;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 && i + 1 == s.size()) break;
    starts[i] = true;
    i += c >= 0x80 ? 2 : 1;
  }
  return starts;
}

bool equal_folded(std::string_view a, std::string_view b, bool ignore_case) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    auto x = static_cast<unsigned char>(a[k]);
    auto y = static_cast<unsigned char>(b[k]);
    if (ignore_case) {
      if (x >= 'A' && x <= 'Z') x += 32;
      if (y >= 'A' && y <= 'Z') y += 32;
    }
    if (x != y) return false;
  }
  return true;
}

std::size_t offset_of(int pos) { return pos <= 1 ? 0 : static_cast<std::size_t>(pos) - 1; }

// find_text as a scan over all character starts.
int model_find(const Text& t, const Text& sub, int start, bool ic) {
  const std::string_view s = t.view();
  const std::size_t b = offset_of(start);
  if (b >= s.size()) return -1;
  if (sub.empty()) return 1;
  const std::vector<bool> starts = char_starts(s, b);
  for (std::size_t i = b; i + sub.view().size() <= s.size(); ++i) {
    if (starts[i] && equal_folded(s.substr(i, sub.view().size()), sub.view(), ic)) {
      return static_cast<int>(i + 1);
    }
  }
  return -1;
}

int model_find_reverse(const Text& t, const Text& sub, std::optional<int> start, bool ic) {
  const std::string_view s = t.view();
  std::size_t region = s.size();
  if (start) region = *start <= 1 ? 0 : std::min(region, static_cast<std::size_t>(*start) - 1);
  if (region == 0) return -1;
  if (sub.empty()) return 1;
  const std::vector<bool> starts = char_starts(s, 0);
  int last = -1;
  for (std::size_t i = 0; i + sub.view().size() <= region; ++i) {
    if (starts[i] && equal_folded(s.substr(i, sub.view().size()), sub.view(), ic)) {
      last = static_cast<int>(i + 1);
    }
  }
  return last;
}

// Walks `s` with the toolkit's own stepping; inside an exact-size heap buffer, so that a step
// past the end is caught. Returns the number of characters.
std::size_t walk_exact_copy(std::string_view s) {
  const std::vector<char> buf(s.begin(), s.end());
  const std::string_view v(buf.data(), buf.size());
  std::size_t chars = 0;
  for (std::size_t i = 0; i < v.size();) {
    const std::size_t len = gbk::char_len(v, i);
    if (len == 0) break;
    FUZZ_CHECK(i + len <= v.size());
    i += len;
    ++chars;
  }
  return chars;
}

// True when the character of `s` at offset i (a character start) is a space.
bool space_at(std::string_view s, std::size_t i) {
  if (s[i] == ' ') return true;
  return i + 1 < s.size() && static_cast<unsigned char>(s[i]) == 0xA1 &&
         static_cast<unsigned char>(s[i + 1]) == 0xA1;
}

void check_search(const Text& t, const Text& sub, int start, std::optional<int> rstart, bool ic) {
  FUZZ_CHECK(find_text(t, sub, start, ic) == model_find(t, sub, start, ic));
  FUZZ_CHECK(find_text_reverse(t, sub, rstart, ic) == model_find_reverse(t, sub, rstart, ic));
  // Walking backwards from the end visits every occurrence, each before the previous one.
  if (!sub.empty()) {
    int prev = INT_MAX;
    int steps = 0;  // a few steps show the rule; all of them would make long inputs slow
    for (int p = find_text_reverse(t, sub, std::nullopt, ic); p != -1 && steps < 64;
         p = find_text_reverse(t, sub, p, ic), ++steps) {
      FUZZ_CHECK(p < prev);
      FUZZ_CHECK(equal_folded(t.view().substr(static_cast<std::size_t>(p) - 1, sub.size()),
                              sub.view(), ic));
      prev = p;
    }
  }
}

void check_replace(const Text& t, const Text& find, const Text& repl, int start, int count,
                   bool case_sensitive) {
  const Text all = replace_text(t, find, repl, start, -1, case_sensitive);
  FUZZ_CHECK(all.is_present() == !all.empty());
  FUZZ_CHECK(replace_text(t, find, find, start, count, true) == t);
  FUZZ_CHECK(replace_text(t, find, repl, start, 0, case_sensitive) == t);
  if (t.empty() || find.empty()) {
    FUZZ_CHECK(all == t);
    return;
  }
  const int p = find_text(t, find, start, !case_sensitive);
  if (p == -1 || offset_of(start) >= t.view().size()) {
    FUZZ_CHECK(all == t);
    return;
  }
  // The first match is replaced, and the walk resumes right behind it.
  const Text head = text_left(t, p - 1);
  const Text tail = text_mid(t, p + find.size(), t.size());
  FUZZ_CHECK(replace_text(t, find, repl, start, 1, case_sensitive) ==
             concat_text(head, repl, tail));
  FUZZ_CHECK(all == concat_text(head, repl, replace_text(tail, find, repl, 1, -1, case_sensitive)));
  if (count > 1) {
    FUZZ_CHECK(
        replace_text(t, find, repl, start, count, case_sensitive) ==
        concat_text(head, repl, replace_text(tail, find, repl, 1, count - 1, case_sensitive)));
  }
}

void check_split(const Text& t, const Text& sep, std::optional<int> max_count) {
  const TextArray all = split_text(t, sep);
  if (t.empty()) FUZZ_CHECK(all.count() == 0);
  std::string joined;
  for (int i = 1; i <= all.count(); ++i) {
    if (i > 1) joined.append(sep.view());
    joined.append(all.at(i).view());
    FUZZ_CHECK(all.at(i).is_present() == !all.at(i).empty());
    // An element holds no separator where the walk would have found one.
    if (!sep.empty()) FUZZ_CHECK(find_text(all.at(i), sep) == -1);
  }
  // Joining restores the text; only an empty last element behind a trailing separator is lost.
  FUZZ_CHECK(joined == t.view() || joined + std::string(sep.view()) == t.view());
  // A limit keeps the first elements only.
  if (max_count) {
    const TextArray limited = split_text(t, sep, max_count);
    const int want = std::max(0, std::min(*max_count, all.count()));
    FUZZ_CHECK(limited.count() == want);
    for (int i = 1; i <= want; ++i) FUZZ_CHECK(limited.at(i) == all.at(i));
  }
}

void check_spaces_and_case(const Text& t) {
  const std::string_view s = t.view();
  const Text trimmed = trim_text(t);
  FUZZ_CHECK(contains(t, trimmed));
  FUZZ_CHECK(trim_text(trimmed) == trimmed);
  FUZZ_CHECK(trimmed.is_present() == !trimmed.empty());
  const Text removed = remove_spaces(t);
  FUZZ_CHECK(remove_spaces(trimmed) == removed);
  FUZZ_CHECK(find_text(removed, " ") == -1 && find_text(removed, "\xA1\xA1") == -1);
  if (!trimmed.empty()) {
    // Neither end is a space; at the back that holds unless a lone lead byte ends the text, which
    // is kept behind whatever run of spaces precedes it.
    const std::string_view r = trimmed.view();
    const std::vector<bool> starts = char_starts(r, 0);
    std::size_t last = 0;
    std::size_t end = 0;  // behind the last complete character
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (starts[i]) {
        last = i;
        end = i + (static_cast<unsigned char>(r[i]) >= 0x80 ? 2 : 1);
      }
    }
    if (starts[0]) FUZZ_CHECK(!space_at(r, 0));
    if (end == r.size()) FUZZ_CHECK(!space_at(r, last));
  }

  const Text upper = to_upper(t);
  const Text lower = to_lower(t);
  FUZZ_CHECK(upper.size() == t.size() && lower.size() == t.size());
  const std::vector<bool> starts = char_starts(s, 0);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const auto u = upper.byte(static_cast<int>(i));
    const auto l = lower.byte(static_cast<int>(i));
    const bool single = starts[i] && c < 0x80;
    FUZZ_CHECK(u == (single && c >= 'a' && c <= 'z' ? c - 32 : c));
    FUZZ_CHECK(l == (single && c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  // The two are equal but for case; a text that is a single lone lead byte offers no step.
  if (!t.empty() && !(s.size() == 1 && t.byte(0) >= 0x80)) {
    FUZZ_CHECK(find_text(upper, lower, 1, true) == 1);
  }
}

void check_pieces(const Text& t, int n, int start) {
  const int len = text_length(t);
  if (n >= 0 && n <= len) {
    FUZZ_CHECK(concat_text(text_left(t, n), text_mid(t, n + 1, len)) == t);
    FUZZ_CHECK(text_right(t, len - n) == text_mid(t, n + 1, len));
  }
  const Text mid = text_mid(t, start, n);
  FUZZ_CHECK(contains(t, mid) && mid.size() <= std::max(0, n));
  FUZZ_CHECK(mid.is_present() == !mid.empty());

  const Bytes b = to_bytes(t);
  FUZZ_CHECK(to_text(b) == t && bytes_length(b) == len);
  if (n >= 0 && n <= len) {
    FUZZ_CHECK(bytes_equal(concat_bytes(bytes_left(b, n), bytes_mid(b, n + 1, len)), b));
  }
  const Bytes bm = bytes_mid(b, start, n);
  const std::size_t from = std::min<std::size_t>(offset_of(start), b.vec().size());
  const std::size_t want =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), b.vec().size() - from);
  FUZZ_CHECK(bm.vec().size() == want);
  FUZZ_CHECK(bm.view() == b.view().substr(from, want));
}

void check_numbers(const Text& t, int value, double d) {
  (void)to_int(t);
  FUZZ_CHECK(to_int(to_text(value)) == value);
  const Text spelled = to_text(d);
  FUZZ_CHECK(!spelled.empty());
  if (std::isfinite(d)) {
    const double back = std::strtod(spelled.c_str(), nullptr);
    FUZZ_CHECK(std::fabs(back - d) <= std::fabs(d) * 1e-12);
    const std::size_t e = spelled.view().find('e');
    if (e != std::string_view::npos) FUZZ_CHECK(spelled.view().size() - e - 2 >= 3);
  }
}

void check_extract(const Text& t, const Text& a, const Text& b, int start, bool ic) {
  const Text between = text_between(t, a, b, start, ic);
  FUZZ_CHECK(contains(t, between));
  const Text before = text_before(t, a, start, ic);
  FUZZ_CHECK(t.view().starts_with(before.view()));
  if (!before.empty()) FUZZ_CHECK(find_text(t, a, start, ic) == before.size() + 1);
  const Text value = header_value(t);
  FUZZ_CHECK(contains(t, value) && trim_text(value) == value);
}

}  // namespace
}  // namespace safeurl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace safeurl;
  using namespace safeurl::fuzz;
  Input in(data, size);
  const int start = in.next_int();
  const int count = in.next_int();
  const std::optional<int> rstart = in.next_optional_int();
  const bool flag = in.next_bool();
  const int value = in.next_int32();
  const double d = in.next_double();
  const Text t = in.next_text();
  const Text sub = in.next_text();
  const Text repl = in.next_text();

  FUZZ_CHECK(walk_exact_copy(t.view()) <= t.view().size());
  check_search(t, sub, start, rstart, flag);
  check_replace(t, sub, repl, start, count, flag);
  check_split(t, sub, rstart);
  check_spaces_and_case(t);
  check_pieces(t, count, start);
  check_numbers(t, value, d);
  check_extract(t, sub, repl, start, flag);
  return 0;
}
