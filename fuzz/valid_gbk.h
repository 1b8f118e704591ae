// Valid GBK text made from arbitrary bytes, for the targets whose invariants hold on valid GBK.
//
// Bytes below 0x80 stay (a zero byte becomes 0x01: a text never holds one); 0x80, and a byte of
// 0x81 or more that ends the input, become 0x80 (the euro sign, one byte in the table); any other
// byte of 0x81 or more starts a two-byte code with the byte after it: lead 0x81-0xFE, trail
// 0x40-0x7E / 0x80-0xFE, kept only when the system's GBK table (iconv "GBK") defines it. The
// table leaves out 2,149 of the 23,940 lead/trail pairs: the user-defined areas AAA1-AFFE,
// F8A1-FEFE and A140-A7A0, and the unassigned codes of rows A1-A9, D7FA-D7FE and FE50-FEFE; such
// a code decodes as U+FFFD and comes back as "?", so it is not valid GBK here.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"

namespace safeurl::fuzz {

class GbkTable {
 public:
  GbkTable() : cd_(iconv_open("UTF-16LE", "GBK")) {
    if (cd_ == reinterpret_cast<iconv_t>(-1))  // NOLINT(performance-no-int-to-ptr): iconv's error
      fail("iconv_open GBK", __FILE__, __LINE__);
  }
  ~GbkTable() { iconv_close(cd_); }
  GbkTable(const GbkTable&) = delete;
  GbkTable& operator=(const GbkTable&) = delete;

  // True when the table decodes the `n` bytes of `code` as whole characters.
  bool defines(const char* code, std::size_t n) const {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(code);
    std::size_t in_left = n;
    char out[8];
    char* out_at = out;
    std::size_t out_left = sizeof out;
    return iconv(cd_, &in, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1) &&
           in_left == 0;
  }

 private:
  iconv_t cd_;
};

// The valid GBK text made from `raw` (see the top of the file).
inline std::string valid_gbk(std::string_view raw) {
  static const GbkTable table;
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (b < 0x80) {
      out.push_back(b == 0 ? '\x01' : static_cast<char>(b));
      continue;
    }
    if (b == 0x80 || i + 1 == raw.size()) {
      out.push_back('\x80');
      continue;
    }
    const auto lead = static_cast<char>(0x81 + (b - 0x80) % 0x7E);
    const int t = static_cast<unsigned char>(raw[++i]) % 190;  // 63 trails below 0x7F, 127 above
    const auto trail = static_cast<char>(t < 63 ? 0x40 + t : 0x80 + (t - 63));
    const char code[2] = {lead, trail};
    if (table.defines(code, 2)) out.append(code, 2);
  }
  return out;
}

}  // namespace safeurl::fuzz
