#include "safeurl/text/text_ops.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "gbk.h"
#include "safeurl/platform/encoding/ascii.h"

namespace safeurl {
namespace {

using std::size_t;

// A primitive's result: the absent text when it holds no bytes.
Text result(std::string&& s) { return s.empty() ? Text() : Text(std::move(s)); }
Text result(std::string_view s) { return s.empty() ? Text() : Text(s); }

// 0-based offset for a 1-based position; positions below 1 give offset 0. Computed in size_t, so
// that no position, however extreme, overflows.
size_t offset_of(int pos) { return pos <= 1 ? 0 : static_cast<size_t>(pos) - 1; }

}  // namespace

int text_length(const Text& t) { return t.size(); }

Text text_left(const Text& t, int n) {
  if (n <= 0) return Text();
  return result(t.view().substr(0, static_cast<size_t>(n)));
}

Text text_right(const Text& t, int n) {
  if (n <= 0) return Text();
  const std::string_view v = t.view();
  const size_t k = std::min(v.size(), static_cast<size_t>(n));
  return result(v.substr(v.size() - k));
}

Text text_mid(const Text& t, int start, int n) {
  const std::string_view v = t.view();
  if (start < 1 || static_cast<size_t>(start) > v.size() || n <= 0) return Text();
  return result(v.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(n)));
}

int find_text(const Text& t, const Text& sub, int start, bool ignore_case) {
  const std::string_view s = t.view();
  const std::string_view needle = sub.view();
  const size_t b = offset_of(start);
  if (b >= s.size()) return -1;
  if (needle.empty()) return 1;
  const size_t m = needle.size();
  for (size_t i = b; i < s.size();) {
    const size_t len = gbk::char_len(s, i);
    if (len == 0 || s.size() - i < m) break;
    if (gbk::matches_at(s, i, needle, ignore_case)) return static_cast<int>(i + 1);
    i += len;
  }
  return -1;
}

int find_text_reverse(const Text& t, const Text& sub, std::optional<int> start, bool ignore_case) {
  const std::string_view s = t.view();
  const std::string_view needle = sub.view();
  size_t region = s.size();
  if (start) region = *start <= 1 ? 0 : std::min(region, static_cast<size_t>(*start) - 1);
  if (region == 0) return -1;
  if (needle.empty()) return 1;
  const size_t m = needle.size();
  if (m > region) return -1;
  // The walk starts at the first byte of t, so that matches line up with its characters.
  int last = -1;
  for (size_t i = 0; i <= region - m;) {
    const size_t len = gbk::char_len(s, i);
    if (len == 0) break;
    if (gbk::matches_at(s, i, needle, ignore_case)) last = static_cast<int>(i + 1);
    i += len;
  }
  return last;
}

Text replace_text(const Text& t, const Text& find, const Text& replacement, int start, int count,
                  bool case_sensitive) {
  const std::string_view s = t.view();
  const std::string_view needle = find.view();
  const std::string_view repl = replacement.view();
  const size_t b = offset_of(start);
  if (s.empty() || needle.empty() || b >= s.size() || count == 0) return result(s);
  const bool ignore_case = !case_sensitive;
  const size_t m = needle.size();
  std::string out;
  out.reserve(s.size());
  size_t copied = 0;  // bytes of s already in out
  int done = 0;
  for (size_t i = b; i < s.size() && s.size() - i >= m;) {
    const size_t len = gbk::char_len(s, i);
    if (len == 0) break;
    if (!gbk::matches_at(s, i, needle, ignore_case)) {
      i += len;
      continue;
    }
    out.append(s.substr(copied, i - copied));
    out.append(repl);
    i += m;
    copied = i;
    if (++done == count) break;
  }
  out.append(s.substr(copied));
  return result(std::move(out));
}

TextArray split_text(const Text& t, const Text& separator, std::optional<int> max_count) {
  TextArray parts;
  const std::string_view s = t.view();
  const std::string_view sep = separator.view();
  if (s.empty() || (max_count && *max_count <= 0)) return parts;
  if (sep.empty()) {
    parts.append(result(s));
    return parts;
  }
  const size_t m = sep.size();
  // Room for every element up front: the non-overlapping occurrences of the separator, found
  // without regard to character steps, are at least as many as the ones the walk accepts.
  size_t bound = 1;
  for (size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, at + m)) ++bound;
  if (max_count) bound = std::min(bound, static_cast<size_t>(*max_count));
  parts.reserve(static_cast<int>(std::min<size_t>(bound, INT_MAX)));
  size_t piece = 0;  // start of the current element
  for (size_t i = 0; i < s.size() && s.size() - i >= m;) {
    const size_t len = gbk::char_len(s, i);
    if (len == 0) break;
    if (!gbk::matches_at(s, i, sep, false)) {
      i += len;
      continue;
    }
    parts.append(result(s.substr(piece, i - piece)));
    i += m;
    piece = i;
    if (max_count && parts.count() == *max_count) return parts;
  }
  if (piece < s.size()) parts.append(result(s.substr(piece)));
  return parts;
}

Text trim_text(const Text& t) {
  const std::string_view s = t.view();
  size_t i = 0;
  while (i < s.size()) {
    const size_t len = gbk::char_len(s, i);
    if (len == 0 || !gbk::is_space_char(s, i, len)) break;
    i += len;
  }
  const size_t begin = i;
  size_t end = s.size();
  size_t run = s.size();  // where the current run of spaces began; s.size() when not in one
  while (i < s.size()) {
    const size_t len = gbk::char_len(s, i);
    if (len == 0) {  // an incomplete last character is kept and ends no run of spaces
      run = s.size();
      break;
    }
    if (gbk::is_space_char(s, i, len)) {
      if (run == s.size()) run = i;
    } else {
      run = s.size();
    }
    i += len;
  }
  if (run != s.size()) end = run;
  return result(s.substr(begin, end - begin));
}

Text remove_spaces(const Text& t) {
  const std::string_view s = t.view();
  std::string out;
  out.reserve(s.size());
  size_t copied = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t len = gbk::char_len(s, i);
    if (len == 0) break;
    if (gbk::is_space_char(s, i, len)) {
      out.append(s.substr(copied, i - copied));
      copied = i + len;
    }
    i += len;
  }
  out.append(s.substr(copied));
  return result(std::move(out));
}

namespace {

// Applies `change` to the single-byte characters of `t`.
Text change_case(const Text& t, char (*change)(char)) {
  std::string out = t.str();
  for (size_t i = 0; i < out.size();) {
    const size_t len = gbk::char_len(out, i);
    if (len == 0) break;
    if (len == 1) out[i] = change(out[i]);
    i += len;
  }
  return result(std::move(out));
}

}  // namespace

Text to_upper(const Text& t) { return change_case(t, platform::encoding::ascii_upper<char>); }
Text to_lower(const Text& t) { return change_case(t, platform::encoding::ascii_lower<char>); }

namespace {

// The character at offset i of s as to_int reads it: full-width digits, letters and signs, the
// full-width space and a few look-alike signs narrowed to ASCII. Sets `len` to its length.
char narrowed_char(std::string_view s, size_t i, size_t& len) {
  len = gbk::char_len(s, i);
  if (len != 2) return s[i];
  const auto lead = static_cast<unsigned char>(s[i]);
  const auto second = static_cast<unsigned char>(s[i + 1]);
  if (lead == 0xA3 && second >= 0xA1 && second <= 0xFE) return static_cast<char>(second - 0x80);
  if (lead == 0xA1) {
    if (second == 0xA1) return ' ';
    if (second == 0xAB) return '~';
    if (second == 0xEE || second == 0xEF) return '*';
  }
  return '\x80';  // any other double-byte character: not white space, sign or digit
}

bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int to_int(const Text& t) {
  const std::string_view s = t.view();
  size_t i = 0;
  size_t len = 0;
  char c = 0;
  // Reads the next narrowed character into c; false at the end of the text.
  auto next = [&]() {
    if (i >= s.size()) return false;
    c = narrowed_char(s, i, len);
    if (len == 0) len = 1;  // an incomplete last character: read as itself, then the end
    return true;
  };
  bool have = next();
  while (have && is_c_space(c)) {
    i += len;
    have = next();
  }
  bool negative = false;
  if (have && (c == '+' || c == '-')) {
    negative = c == '-';
    i += len;
    have = next();
  }
  std::uint32_t value = 0;
  while (have && c >= '0' && c <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(c - '0');
    i += len;
    have = next();
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

Text to_text(int value) { return Text(std::to_string(value)); }

Text to_text(double value) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.13g", value);
  std::string s(buf, n > 0 ? static_cast<size_t>(n) : 0);
  // Widen the exponent to at least three digits: "1e+15" -> "1e+015".
  const size_t e = s.find('e');
  if (e != std::string::npos && e + 1 < s.size()) {
    const size_t digits = e + 2;  // behind the sign
    const size_t have = s.size() - digits;
    if (have < 3) s.insert(digits, 3 - have, '0');
  }
  return result(std::move(s));
}

Text to_text(const Bytes& b) { return result(b.view().substr(0, b.view().find('\0'))); }

int char_code(const Text& t, int pos) {
  if (pos < 1 || pos > t.size()) return 0;
  return static_cast<signed char>(t.byte(pos - 1));
}

Text char_from_code(int code) {
  const char c = static_cast<char>(static_cast<unsigned>(code) & 0xFFu);
  if (c == '\0') return Text();
  return Text(std::string(1, c));
}

Text blank_text(int n) {
  if (n <= 0) return Text();
  return Text(std::string(static_cast<size_t>(n), ' '));
}

Text concat_list(std::initializer_list<std::string_view> parts) {
  size_t total = 0;
  for (std::string_view p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (std::string_view p : parts) out.append(p);
  return Text::adopt(std::move(out));  // always present, even when empty
}

bool text_equal(const Text& a, const Text& b) { return a.view() == b.view(); }

}  // namespace safeurl
