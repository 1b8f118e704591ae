// Charset conversion through the stream component.
//
// 1. Valid GBK goes to UTF-8 and back unchanged. The valid GBK is built from the input: bytes
//    below 0x80 stay (a zero byte becomes 0x01: a text never holds one), any other byte starts
//    a two-byte code, lead 0x81-0xFE and trail 0x40-0x7E / 0x80-0xFE, kept only when the
//    system's GBK table (iconv "GBK") defines it. That table leaves out 2,149 of the 23,940
//    lead/trail pairs: the user-defined areas AAA1-AFFE, F8A1-FEFE and A140-A7A0, and the
//    unassigned codes of rows A1-A9, D7FA-D7FE and FE50-FEFE. Such a code decodes as U+FFFD and
//    comes back as "?", so it is no valid GBK here. The single byte 0x80 (the euro sign) is
//    defined and round-trips as well. Every defined code does round-trip: the identity holds on
//    the whole table, with no exception.
// 2. Arbitrary bytes, with charset names and a start position taken from the input, never
//    crash and give some Bytes; arbitrary bytes read as UTF-8 and written as GBK give a GBK text
//    that then round-trips through UTF-8 unchanged (the conversion's output is valid GBK).
//
// Input: one byte choosing the names and start position of part 2, then the bytes.
#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>

#include "com/charset.h"
#include "fuzz/fuzz_input.h"
#include "platform/stream/stream.h"
#include "text/bytes.h"
#include "text/text.h"

namespace {

using safeurl::Bytes;
using safeurl::Text;

// True when iconv's GBK table decodes `code` (one or two bytes) as one whole character.
class GbkTable {
 public:
  GbkTable() : cd_(iconv_open("UTF-16LE", "GBK")) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) safeurl::fuzz::fail("iconv GBK", __FILE__, __LINE__);
  }
  ~GbkTable() { iconv_close(cd_); }
  GbkTable(const GbkTable&) = delete;
  GbkTable& operator=(const GbkTable&) = delete;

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

// Valid GBK made from arbitrary bytes (see the top of the file).
std::string valid_gbk(std::string_view raw, const GbkTable& table) {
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
    const int t = static_cast<unsigned char>(raw[++i]) % 190;  // 0x40-0x7E, 0x80-0xFE
    const auto trail = static_cast<char>(t < 63 ? 0x40 + t : 0x80 + (t - 63));
    const char code[2] = {lead, trail};
    if (table.defines(code, 2)) out.append(code, 2);
  }
  return out;
}

Bytes bytes_of(std::string_view s) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// GBK -> UTF-8 -> GBK with the names given explicitly and the UTF-8 byte-order mark skipped.
Bytes gbk_utf8_gbk(const Bytes& gbk, Bytes* utf8_out = nullptr) {
  Text gbk_name("GBK"), utf8_name("UTF-8");
  const Bytes utf8 = safeurl::convert_charset(gbk, &gbk_name, &utf8_name, 3);
  if (utf8_out) *utf8_out = utf8;
  Text from("UTF-8"), to("GBK");
  return safeurl::convert_charset(utf8, &from, &to);
}

constexpr const char* kNames[] = {"",         "UTF-8",       "utf-8",    "GBK",   "gb2312",
                                  "cp936",    "unicode",     "UTF-16",   "big5",  "iso-8859-1",
                                  "us-ascii", "no-such-set", "\xD6\xD0", "UTF-8 "};
constexpr int kNameCount = static_cast<int>(sizeof kNames / sizeof kNames[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = (platform::stream::register_component(), true);
  (void)registered;
  static const GbkTable table;

  const std::uint8_t choice = size > 0 ? data[0] : 0;
  const std::string_view raw =
      size > 0 ? std::string_view(reinterpret_cast<const char*>(data + 1), size - 1) : "";

  // 1. The identity on valid GBK.
  const std::string gbk = valid_gbk(raw, table);
  const Bytes gbk_bytes = bytes_of(gbk);
  Bytes utf8;
  FUZZ_CHECK(gbk_utf8_gbk(gbk_bytes, &utf8) == gbk_bytes);
  FUZZ_CHECK(gbk.empty() == utf8.empty());

  // 2. Arbitrary bytes with arbitrary names and start.
  const Bytes arbitrary = bytes_of(raw);
  Text from(kNames[choice % kNameCount]);
  Text to(kNames[(choice / kNameCount) % kNameCount]);
  std::optional<int> start;
  if (choice & 0x80) start = static_cast<int>(choice % 9) - 2;
  const Bytes some = safeurl::convert_charset(arbitrary, &from, &to, start);
  FUZZ_CHECK(some.size() <= 4 * arbitrary.size() + 3);
  FUZZ_CHECK(!from.empty() && !to.empty());

  // Arbitrary UTF-8 to GBK gives valid GBK: it then goes through UTF-8 and back unchanged.
  Text utf8_name("UTF-8"), gbk_name("GBK");
  const Bytes as_gbk = safeurl::convert_charset(arbitrary, &utf8_name, &gbk_name);
  FUZZ_CHECK(gbk_utf8_gbk(as_gbk) == as_gbk);
  return 0;
}
