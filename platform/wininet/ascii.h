// ASCII helpers of the layer: header names, schemes and host names compare without regard to
// the case of ASCII letters, and nothing else is folded.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::wininet {

// `c` with an ASCII capital made small; every other byte unchanged.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `a` and `b` are equal but for the case of ASCII letters.
//   iequals("Content-Length", "content-length") == true;  iequals("\xc4", "\xe4") == false
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// True when `text` begins with `prefix` but for the case of ASCII letters.
constexpr bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace platform::wininet
