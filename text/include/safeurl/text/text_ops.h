// The text primitives. All are pure: they never change an argument and return fresh values.
//
// Positions are 1-based byte positions; a search gives a position or -1. An out-of-range
// position or count gives the empty result, never an error. "Spaces" are the half-width space
// 0x20 and the GBK full-width space 0xA1 0xA1 only. Every empty Text result is the absent text,
// except concat_text's, which is always present.
//
// The searching, replacing, splitting, trimming and case-changing primitives walk a text by
// characters (see text/gbk.h): a byte below 0x80 is one step, a byte of 0x80 or more together
// with the byte after it is one step, so the second byte of a double-byte character is never
// matched as an ASCII letter or separator. A lead byte that is the last byte ends the walk: no
// match starts there, and results that copy the text through keep it unchanged.
//   split_text("\x81\x5B[a", "[") == {"\x81\x5B", "a"}  (0x5B after a lead byte is no "[");
//   replace_text("a\xB0", "a", "b") == "b\xB0".
#pragma once

#include "safeurl/platform/cxx20.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "safeurl/text/bytes.h"
#include "safeurl/text/text.h"
#include "safeurl/text/text_array.h"

namespace safeurl {

// Number of bytes; empty -> 0.
int text_length(const Text& t);

// The first min(n, length) bytes; n <= 0 -> empty. Counts bytes, so it can cut a double-byte
// character in half.
Text text_left(const Text& t, int n);

// The last min(n, length) bytes; n <= 0 -> empty.
Text text_right(const Text& t, int n);

// n bytes from position `start`; start < 1 or start > length -> empty; n <= 0 -> empty; a piece
// that would run past the end stops there.
//   text_mid("abcdef", 3, 100) == "cdef";  text_mid("abc", 0, 2) is empty.
Text text_mid(const Text& t, int start, int n);

// Position of the first occurrence of `sub` at or after `start` (values below 1 mean 1), or -1.
// An empty `sub` gives 1 when the searched region is not empty, else -1.
//   find_text("a:b:c", ":") == 2;  find_text("a:b:c", ":", 3) == 4;
//   find_text("a:b:c", ":", 6) == -1;  find_text("ABC", "b", 1, true) == 2.
int find_text(const Text& t, const Text& sub, int start = 1, bool ignore_case = false);

// Position of the last occurrence of `sub` lying wholly before position `start`, or -1. Without
// `start` the whole text is searched; a `start` of 1 or less searches nothing.
//   find_text_reverse("a.b.c", ".") == 4;  find_text_reverse("a.b.c", ".", 4) == 2;
//   find_text_reverse("a.b.c", ".", 2) == -1.
int find_text_reverse(const Text& t, const Text& sub, std::optional<int> start = std::nullopt,
                      bool ignore_case = false);

// `t` with occurrences of `find` replaced by `replacement`, left to right, non-overlapping,
// starting at position `start` (the bytes before it are copied unchanged), at most `count` times
// (a negative count means all). Case-insensitive unless `case_sensitive`. An empty `t` or
// `find`, a start past the end, or count 0 give a copy of `t`.
//   replace_text("Set-Cookie: x", "set-cookie:") == " x".
Text replace_text(const Text& t, const Text& find, const Text& replacement = Text(), int start = 1,
                  int count = -1, bool case_sensitive = false);

// `t` cut at every exact occurrence of `separator`. An empty `t`, or `max_count` given as 0 or
// less, gives no elements; an empty separator gives one element, a copy of `t`. A leading
// separator gives an empty first element, two in a row an empty element between them, a trailing
// one no empty last element. With `max_count`, splitting stops after that many elements and the
// rest is dropped.
//   split_text("a,,b,") == {"a", "", "b"};  split_text("a;b;c", ";", 2) == {"a", "b"}.
TextArray split_text(const Text& t, const Text& separator = Text(","),
                     std::optional<int> max_count = std::nullopt);

// `t` without leading and trailing spaces; tab, CR and LF are not spaces. Spaces only -> empty.
Text trim_text(const Text& t);

// `t` without any space anywhere; every other character stays in order.
Text remove_spaces(const Text& t);

// a..z become A..Z (to_upper) or A..Z become a..z (to_lower); every other byte, and the second
// byte of every double-byte character, is unchanged.
Text to_upper(const Text& t);
Text to_lower(const Text& t);

// The integer at the start of `t`: full-width digits, letters, signs and the full-width space are
// narrowed first, leading white space is skipped, one "+" or "-" is accepted, then decimal digits
// until the first non-digit, accumulated in 32 bits with wrap-around. No digits -> 0.
//   to_int(" 443") == 443;  to_int("12abc") == 12;  to_int("abc") == 0.
int to_int(const Text& t);

// Decimal, with a minus sign for negative values.
Text to_text(int value);

// printf "%.13g", with the exponent written with at least three digits.
//   to_text(1e15) == "1e+015";  to_text(0.1) == "0.1";  to_text(2.5) == "2.5".
Text to_text(double value);

// The bytes up to, not including, the first zero byte; empty -> empty.
Text to_text(const Bytes& b);

// The byte at position `pos` as a signed value (-128..127); pos out of range -> 0.
int char_code(const Text& t, int pos = 1);

// A one-byte text holding the low byte of `code`; low byte 0 -> the absent text.
Text char_from_code(int code);

// n spaces; n <= 0 -> empty.
Text blank_text(int n);

// The texts joined in order; absent texts count as empty; the result is always present. A part
// given as a std::string or std::string_view counts as the text it would make, its bytes up to
// its first zero byte.
//   concat_text(Text(), Text()) is a present empty text;  concat_text("a", t, "c").
inline std::string_view as_text_view(const Text& t) { return t.view(); }
inline std::string_view as_text_view(const char* s) { return s ? std::string_view(s) : ""; }
inline std::string_view as_text_view(std::string_view s) { return s.substr(0, s.find('\0')); }
inline std::string_view as_text_view(const std::string& s) {
  return as_text_view(std::string_view(s));
}
// The parts joined in order; each part must hold no zero byte (as_text_view gives such parts).
Text concat_list(std::initializer_list<std::string_view> parts);
template <class... Parts>
Text concat_text(const Parts&... parts) {
  return concat_list({as_text_view(parts)...});
}

// True when both hold the same bytes; absent and empty are equal.
bool text_equal(const Text& a, const Text& b);

}  // namespace safeurl
