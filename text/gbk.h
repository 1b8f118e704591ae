// Walking a GBK text one character at a time (internal to the text toolkit).
//
// A byte below 0x80 is a character by itself; a byte of 0x80 or more is a lead byte and forms one
// character with the byte after it, whatever that byte is. A lead byte that is the last byte of
// the text is an incomplete character: the walk ends in front of it. The walking primitives never
// match, fold or drop such a byte; they keep it where the text is copied through unchanged.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "safeurl/platform/encoding/ascii.h"

namespace safeurl::gbk {

inline bool is_lead(unsigned char c) { return c >= 0x80; }

// Length of the character at offset `i` of `s` (i < s.size()): 1 for a single-byte character,
// 2 for a lead byte with a byte after it, 0 for a lead byte that is the last byte, which ends the
// walk. Never reads at or past s.size().
//   char_len("a\xB0\xA1", 0) == 1;  char_len("a\xB0\xA1", 1) == 2;  char_len("a\xB0", 1) == 0.
inline std::size_t char_len(std::string_view s, std::size_t i) {
  // Computed without a branch on the byte: mixed texts would make that branch unpredictable.
  const std::size_t len = 1 + (static_cast<unsigned char>(s[i]) >> 7);
  return i + len <= s.size() ? len : 0;
}

// The GBK full-width space, 0xA1 0xA1.
inline constexpr unsigned char kWideSpaceByte = 0xA1;

// True when the character of length `len` at offset `i` is a space: the half-width space 0x20 or
// the full-width space 0xA1 0xA1. `len` is char_len(s, i) and not 0.
inline bool is_space_char(std::string_view s, std::size_t i, std::size_t len) {
  if (len == 1) return s[i] == ' ';
  return static_cast<unsigned char>(s[i]) == kWideSpaceByte &&
         static_cast<unsigned char>(s[i + 1]) == kWideSpaceByte;
}

// True when the sub.size() bytes of `s` at offset `i` equal `sub` (folded when `ignore_case`:
// A..Z as a..z, applied to every byte, so the second byte of a double-byte character folds too
// when it lies in the range of an ASCII letter).
// The caller guarantees i + sub.size() <= s.size().
inline bool matches_at(std::string_view s, std::size_t i, std::string_view sub, bool ignore_case) {
  if (sub.empty()) return true;
  if (!ignore_case) {
    return s[i] == sub[0] && std::memcmp(s.data() + i, sub.data(), sub.size()) == 0;
  }
  for (std::size_t k = 0; k < sub.size(); ++k) {
    if (platform::encoding::ascii_lower(s[i + k]) != platform::encoding::ascii_lower(sub[k])) {
      return false;
    }
  }
  return true;
}

}  // namespace safeurl::gbk
