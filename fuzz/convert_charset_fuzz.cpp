// Charset conversion through the stream component.
//
// 1. Valid GBK goes to UTF-8 and back unchanged. The valid GBK is built from the input as
//    fuzz/valid_gbk.h describes: every code the system's GBK table defines, the single byte
//    0x80 (the euro sign) included. The identity holds on the whole table with no exception
//    (all 21,791 defined two-byte codes round-trip); the 2,149 undefined lead/trail pairs
//    decode as U+FFFD and come back as "?", so they are left out of the valid GBK.
// 2. Arbitrary bytes, with charset names and a start position taken from the input, never
//    crash and give some Bytes; arbitrary bytes read as UTF-8 and written as GBK give a GBK text
//    that then round-trips through UTF-8 unchanged (the conversion's output is valid GBK).
//
// Input: one byte choosing the names and start position of part 2, then the bytes.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/valid_gbk.h"
#include "safeurl/com/charset.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/text/bytes.h"
#include "safeurl/text/text.h"

namespace {

using safeurl::Bytes;
using safeurl::Text;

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

  const std::uint8_t choice = size > 0 ? data[0] : 0;
  const std::string_view raw =
      size > 0 ? std::string_view(reinterpret_cast<const char*>(data + 1), size - 1) : "";

  // 1. The identity on valid GBK.
  const std::string gbk = safeurl::fuzz::valid_gbk(raw);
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
  FUZZ_CHECK(!from.empty() && !to.empty());  // the defaults were written back

  // Arbitrary UTF-8 to GBK gives valid GBK: it then goes through UTF-8 and back unchanged.
  Text utf8_name("UTF-8"), gbk_name("GBK");
  const Bytes as_gbk = safeurl::convert_charset(arbitrary, &utf8_name, &gbk_name);
  FUZZ_CHECK(gbk_utf8_gbk(as_gbk) == as_gbk);
  return 0;
}
