// The rules of a UTF-8 sequence, for every layer that reads or writes one: the checker's escaping,
// the stream component's UTF-8 charset, the script engine's CESU-8 strings.
//
// A sequence is a lead byte that gives its length (0xxxxxxx one byte, 110xxxxx two, 1110xxxx
// three, 11110xxx four) and that many minus one continuation bytes (10xxxxxx). Valid UTF-8 also
// asks for the shortest form (no overlong sequence), no surrogate (U+D800..U+DFFF) and nothing
// above U+10FFFF; utf8_decode checks all of that, utf8_decode_layout only the bytes' layout, for
// a format that allows what UTF-8 does not (CESU-8 writes each half of a surrogate pair as a
// three-byte sequence of its own).
#pragma once

#include "safeurl/platform/cxx20.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::encoding {

inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

// One sequence read from the start of a text. length 0: none could be read (code_point is 0).
struct Utf8Sequence {
  char32_t code_point = 0;
  std::size_t length = 0;
};

// The sequence at the start of `bytes` by its layout alone: a lead byte and the continuation
// bytes it asks for give their value, whether or not it is the shortest form, a surrogate or
// above U+10FFFF (up to 0x1FFFFF). Length 0 for an empty text, a continuation byte or 0xF8..0xFF
// as the first byte, and a sequence cut short or broken by a byte that is no continuation byte.
//   utf8_decode_layout("\xED\xA0\x80") == {0xD800, 3}   (a surrogate)
//   utf8_decode_layout("\xC0\x80") == {0, 2}             (overlong)
//   utf8_decode_layout("\xF7\xBF\xBF\xBF") == {0x1FFFFF, 4}
//   utf8_decode_layout("\xE4\xB8") == {0, 0}             (cut short)
constexpr Utf8Sequence utf8_decode_layout(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return {};
  }
  if (bytes.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return {value, length};
}

// The valid UTF-8 sequence at the start of `bytes`. Length 0 when there is none: what
// utf8_decode_layout refuses, and an overlong form, a surrogate or a value above U+10FFFF.
//   utf8_decode("a") == {'a', 1};  utf8_decode("\xE4\xB8\xAD!") == {0x4E2D, 3}
//   utf8_decode("\xF0\x9F\x98\x80") == {0x1F600, 4}
//   utf8_decode("\xC0\xAF") == {0, 0}          (overlong '/')
//   utf8_decode("\xE0\x80\x80") == {0, 0}      (overlong U+0000)
//   utf8_decode("\xED\xA0\x80") == {0, 0}      (surrogate U+D800)
//   utf8_decode("\xF4\x90\x80\x80") == {0, 0}  (U+110000)
//   utf8_decode("\xE4\xB8") == {0, 0};  utf8_decode("\x80") == {0, 0};  utf8_decode("") == {0, 0}
constexpr Utf8Sequence utf8_decode(std::string_view bytes) {
  // The well-formed sequences by their first two bytes: the lead gives the length, and the
  // range allowed for the second byte rules out the overlong forms (after 0xC0, 0xC1, 0xE0 and
  // 0xF0), the surrogates (after 0xED) and what lies past U+10FFFF (after 0xF4). Each length
  // is one plain test, three bytes first: the length of most Chinese characters.
  if (bytes.empty()) return {};
  const std::size_t n = bytes.size();
  const auto byte = [&](std::size_t i) -> char32_t { return static_cast<unsigned char>(bytes[i]); };
  const auto cont = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  const char32_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  if ((lead & 0xF0) == 0xE0) {
    if (n < 3 || !cont(1) || !cont(2) || (lead == 0xE0 && byte(1) < 0xA0) ||
        (lead == 0xED && byte(1) >= 0xA0))
      return {};
    return {((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F), 3};
  }
  if ((lead & 0xE0) == 0xC0) {
    if (lead < 0xC2 || n < 2 || !cont(1)) return {};
    return {((lead & 0x1F) << 6) | (byte(1) & 0x3F), 2};
  }
  if (lead < 0xF0 || lead > 0xF4 || n < 4 || !cont(1) || !cont(2) || !cont(3) ||
      (lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90))
    return {};
  return {
      ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F),
      4};
}

// The length of the valid UTF-8 sequence at the start of `bytes`, 0 when there is none (see
// utf8_decode).
//   utf8_sequence_length("\xC3\xA9x") == 2;  utf8_sequence_length("\xC3") == 0
constexpr std::size_t utf8_sequence_length(std::string_view bytes) {
  return utf8_decode(bytes).length;
}

// Writes the shortest sequence for `code_point` to `out` (room for 4 bytes) and returns its
// length: 1 below U+0080, 2 below U+0800, 3 below U+10000, 4 up to U+10FFFF. A surrogate is
// written in its three-byte form, as CESU-8 wants it (it is no valid UTF-8: a caller writing
// UTF-8 replaces a lone surrogate first). Above U+10FFFF: 0, nothing written.
//   utf8_encode(0x4E2D, out) == 3, out "\xE4\xB8\xAD";  utf8_encode(0xD800, out) == 3,
//   out "\xED\xA0\x80";  utf8_encode(0x110000, out) == 0
constexpr std::size_t utf8_encode(char32_t code_point, char* out) {
  const char32_t c = code_point;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  if (c > kMaxCodePoint) return 0;
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Appends utf8_encode's sequence for `code_point` to `*out` (nothing above U+10FFFF).
//   std::string s = "a"; utf8_append(0xE9, &s);  // s == "a\xC3\xA9"
inline void utf8_append(char32_t code_point, std::string* out) {
  char bytes[4];
  out->append(bytes, utf8_encode(code_point, bytes));
}

}  // namespace platform::encoding
