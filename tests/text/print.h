// GoogleTest printers for the text toolkit's types: bytes of 0x80 and more are shown as \xNN so a
// failing GBK case is readable.
#pragma once

#include <cstdio>
#include <ostream>
#include <string_view>

#include "safeurl/text/bytes.h"
#include "safeurl/text/text.h"
#include "safeurl/text/text_array.h"

namespace safeurl {

inline void print_escaped(std::string_view s, std::ostream* os) {
  *os << '"';
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      *os << static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      *os << buf;
    }
  }
  *os << '"';
}

inline void PrintTo(const Text& t, std::ostream* os) {
  if (!t.is_present()) {
    *os << "<absent>";
    return;
  }
  print_escaped(t.view(), os);
}

inline void PrintTo(const Bytes& b, std::ostream* os) { print_escaped(b.view(), os); }

inline void PrintTo(const TextArray& a, std::ostream* os) {
  *os << '{';
  for (int i = 1; i <= a.count(); ++i) {
    if (i > 1) *os << ", ";
    PrintTo(a.at(i), os);
  }
  *os << '}';
}

}  // namespace safeurl
