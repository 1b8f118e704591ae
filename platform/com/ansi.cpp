#include "platform/com/ansi.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform::com {
namespace {

static_assert(std::endian::native == std::endian::little, "UTF-16 units are taken as UTF-16LE");

// One iconv descriptor, closed with its holder.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of [*in, *in + *in_left) as it can into [*out, *out + *out_left), moving
  // the pointers; returns 0, or the errno that stopped it (EILSEQ, EINVAL, E2BIG).
  int run(const char** in, std::size_t* in_left, char** out, std::size_t* out_left) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::size_t r = iconv(cd_, const_cast<char**>(in), in_left, out, out_left);
    return r == static_cast<std::size_t>(-1) ? errno : 0;
  }

 private:
  iconv_t cd_;
};

Converter& to_utf16() {
  thread_local Converter c("UTF-16LE", "GBK");
  return c;
}

Converter& to_gbk() {
  thread_local Converter c("GBK", "UTF-16LE");
  return c;
}

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

void gbk_to_utf16(std::string_view gbk, std::u16string* out) {
  // Every byte gives at most one unit: ASCII one, a double-byte character one, a bad byte one.
  out->resize(gbk.size());
  char16_t* dst = out->data();
  std::size_t i = 0;
  const std::size_t n = gbk.size();
  for (; i < n && static_cast<unsigned char>(gbk[i]) < 0x80; ++i) {
    *dst++ = static_cast<char16_t>(gbk[i]);
  }
  if (i < n) {
    Converter& cv = to_utf16();
    const char* in = gbk.data() + i;
    std::size_t in_left = n - i;
    char* o = reinterpret_cast<char*>(dst);
    std::size_t o_left = in_left * sizeof(char16_t);
    while (in_left > 0) {
      int err = cv.ok() ? cv.run(&in, &in_left, &o, &o_left) : EILSEQ;
      if (err == 0) break;
      // A byte that starts no character (or a converter that could not open): U+FFFD, go on.
      char16_t bad = 0xFFFD;
      std::memcpy(o, &bad, sizeof bad);
      o += sizeof bad;
      o_left -= sizeof bad;
      ++in;
      --in_left;
    }
    dst = reinterpret_cast<char16_t*>(o);
  }
  out->resize(static_cast<std::size_t>(dst - out->data()));
}

std::u16string gbk_to_utf16(std::string_view gbk) {
  std::u16string out;
  gbk_to_utf16(gbk, &out);
  return out;
}

void utf16_to_gbk(std::u16string_view s, std::string* out) {
  // Every unit gives at most two bytes.
  out->resize(s.size() * 2);
  char* dst = out->data();
  std::size_t i = 0;
  const std::size_t n = s.size();
  for (; i < n && s[i] < 0x80; ++i) *dst++ = static_cast<char>(s[i]);
  if (i < n) {
    Converter& cv = to_gbk();
    const char* in = reinterpret_cast<const char*>(s.data() + i);
    std::size_t in_left = (n - i) * sizeof(char16_t);
    std::size_t o_left = out->size() - static_cast<std::size_t>(dst - out->data());
    while (in_left > 0) {
      int err = cv.ok() ? cv.run(&in, &in_left, &dst, &o_left) : EILSEQ;
      if (err == 0) break;
      // A character GBK cannot hold, or a lone surrogate: one "?" for the whole character.
      std::size_t skip = sizeof(char16_t);
      char16_t c;
      std::memcpy(&c, in, sizeof c);
      if (is_high_surrogate(c) && in_left >= 2 * sizeof(char16_t)) {
        char16_t next;
        std::memcpy(&next, in + sizeof c, sizeof next);
        if (is_low_surrogate(next)) skip *= 2;
      }
      *dst++ = '?';
      --o_left;
      in += skip;
      in_left -= skip;
    }
  }
  out->resize(static_cast<std::size_t>(dst - out->data()));
}

std::string utf16_to_gbk(std::u16string_view s) {
  std::string out;
  utf16_to_gbk(s, &out);
  return out;
}

}  // namespace platform::com
