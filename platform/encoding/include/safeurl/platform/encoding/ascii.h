// ASCII helpers shared by every layer: the case of letters, control characters, hex digits and
// blanks around a text.
//
// The case of ASCII letters, the one case fold of the system: header names, schemes, host names,
// ProgIDs, member names and charset names compare this way. Only A..Z and a..z change; a byte of
// 0x80 or more (part of a GBK character, say) and a UTF-16 unit beyond ASCII are left alone, and
// no locale is consulted.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::encoding {

template <typename C>
concept CodeUnit =
    std::same_as<C, char> || std::same_as<C, unsigned char> || std::same_as<C, char16_t>;

// `c` with A..Z made a..z; every other unit unchanged.
//   ascii_lower('Q') == 'q';  ascii_lower(u'\u00c9') == u'\u00c9'
template <CodeUnit C>
constexpr C ascii_lower(C c) {
  return c >= 'A' && c <= 'Z' ? static_cast<C>(c + ('a' - 'A')) : c;
}

// `c` with a..z made A..Z; every other unit unchanged.
//   ascii_upper('q') == 'Q';  ascii_upper('-') == '-'
template <CodeUnit C>
constexpr C ascii_upper(C c) {
  return c >= 'a' && c <= 'z' ? static_cast<C>(c - ('a' - 'A')) : c;
}

// True for an ASCII control character: 0x00..0x1F and DEL (0x7F). Space is not one, nor is a
// byte of 0x80 or more (part of a GBK or UTF-8 character).
//   ascii_is_control('\n') == true;  ascii_is_control('\x7f') == true;
//   ascii_is_control(' ') == false;  ascii_is_control('\xb0') == false
constexpr bool ascii_is_control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// The hex digit of `nibble` (0..15; only its low four bits are used), upper case by default.
//   ascii_hex_digit(11) == 'B';  ascii_hex_digit(11, false) == 'b'
constexpr char ascii_hex_digit(unsigned nibble, bool upper = true) {
  constexpr char kUpper[] = "0123456789ABCDEF";
  constexpr char kLower[] = "0123456789abcdef";
  return (upper ? kUpper : kLower)[nibble & 0xF];
}

// The value of the hex digit `c` (either case), or -1 when `c` is not one.
//   ascii_hex_value('f') == 15;  ascii_hex_value('G') == -1
constexpr int ascii_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A copy of `s` with A..Z made a..z.
//   ascii_lower_copy("Example.COM") == "example.com"
inline std::string ascii_lower_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// `s` without the units of `blanks` at its start (by default space, tab, CR and LF); a text of
// blanks only gives the empty view.
//   ascii_trim_start("  a b ") == "a b ";  ascii_trim_start(u"\t1", u" \t") == u"1"
constexpr std::string_view ascii_trim_start(std::string_view s,
                                            std::string_view blanks = " \t\r\n") {
  const std::size_t first = s.find_first_not_of(blanks);
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}
constexpr std::u16string_view ascii_trim_start(std::u16string_view s,
                                               std::u16string_view blanks = u" \t\r\n") {
  const std::size_t first = s.find_first_not_of(blanks);
  return first == std::u16string_view::npos ? std::u16string_view() : s.substr(first);
}

// `s` without the units of `blanks` at its end (by default space, tab, CR and LF); a text of
// blanks only gives the empty view.
//   ascii_trim_end(" a b\r\n") == " a b";  ascii_trim_end("Name \t", " \t") == "Name"
constexpr std::string_view ascii_trim_end(std::string_view s, std::string_view blanks = " \t\r\n") {
  const std::size_t last = s.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}
constexpr std::u16string_view ascii_trim_end(std::u16string_view s,
                                             std::u16string_view blanks = u" \t\r\n") {
  const std::size_t last = s.find_last_not_of(blanks);
  return last == std::u16string_view::npos ? std::u16string_view() : s.substr(0, last + 1);
}

// `s` without the units of `blanks` at either end (by default space, tab, CR and LF); a text
// of blanks only gives the empty view.
//   ascii_trim("  a b\r\n") == "a b";  ascii_trim(u"\t1 ", u" \t") == u"1"
constexpr std::string_view ascii_trim(std::string_view s, std::string_view blanks = " \t\r\n") {
  return ascii_trim_end(ascii_trim_start(s, blanks), blanks);
}
constexpr std::u16string_view ascii_trim(std::u16string_view s,
                                         std::u16string_view blanks = u" \t\r\n") {
  return ascii_trim_end(ascii_trim_start(s, blanks), blanks);
}

namespace ascii_internal {

// A unit as a number: a char byte as 0..255, so that a byte and a UTF-16 unit compare by value.
constexpr char16_t widen(char c) { return static_cast<unsigned char>(c); }
constexpr char16_t widen(char16_t c) { return c; }

template <typename A, typename B>
constexpr bool iequals(std::basic_string_view<A> a, std::basic_string_view<B> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(widen(a[i])) != ascii_lower(widen(b[i]))) return false;
  }
  return true;
}

}  // namespace ascii_internal

// True when `a` and `b` have the same length and are equal but for the case of ASCII letters. A
// byte compares with a UTF-16 unit by value (0..255), so a UTF-16 name meets an ASCII literal.
//   ascii_iequals("Content-Type", "content-TYPE") == true
//   ascii_iequals(u"ADODB.Stream", "adodb.stream") == true
//   ascii_iequals("\xc1", "\xe1") == false  (nothing beyond ASCII folds)
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return ascii_internal::iequals(a, b);
}
constexpr bool ascii_iequals(std::u16string_view a, std::u16string_view b) {
  return ascii_internal::iequals(a, b);
}
constexpr bool ascii_iequals(std::u16string_view a, std::string_view b) {
  return ascii_internal::iequals(a, b);
}

}  // namespace platform::encoding
