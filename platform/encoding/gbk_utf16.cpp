#include "safeurl/platform/encoding/gbk_utf16.h"

#include "safeurl/platform/encoding/iconv_holder.h"
#include "safeurl/platform/secrets.h"

#include <iconv.h>
#include <string.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform::encoding {
namespace {

Iconv& to_utf16() {
  // GBK holds only characters of the basic plane, so UCS-2 is UTF-16 here (and iconv's own
  // converter for it is the faster one).
  thread_local Iconv c(kUcs2Native, "GBK");
  return c;
}

Iconv& to_gbk() {
  // UCS-2 too: a surrogate stops the converter, and the loop below then writes one "?" for the
  // pair or the lone unit, as GBK holds neither.
  thread_local Iconv c("GBK", kUcs2Native);
  return c;
}

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

void gbk_to_utf16(std::string_view gbk, std::u16string* out) {
  const std::size_t n = gbk.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(gbk.data());
  // A double-byte character has one or two bytes of 0x80 or more, so well-formed text gives at
  // most n - high / 2 units; malformed text may give more, and the buffer grows when it does.
  std::size_t high = 0;
  for (std::size_t k = 0; k < n; ++k) high += bytes[k] >> 7;
  out->resize(n - high / 2);
  char16_t* dst = out->data();
  std::size_t i = 0;
  for (; i < n && bytes[i] < 0x80; ++i) *dst++ = static_cast<char16_t>(bytes[i]);
  if (i < n) {
    Iconv& cv = to_utf16();
    const char* in = gbk.data() + i;
    std::size_t in_left = n - i;
    std::size_t used = static_cast<std::size_t>(dst - out->data());
    char* o = reinterpret_cast<char*>(dst);
    std::size_t o_left = (out->size() - used) * sizeof(char16_t);
    while (in_left > 0) {
      int err = cv.ok() ? cv.run(&in, &in_left, &o, &o_left) : EILSEQ;
      if (err == 0) break;
      if (o_left < in_left * sizeof(char16_t)) {
        // Room for one unit per byte left, which is the most the rest can give.
        used = static_cast<std::size_t>(reinterpret_cast<char16_t*>(o) - out->data());
        out->resize(used + in_left);
        o = reinterpret_cast<char*>(out->data() + used);
        o_left = in_left * sizeof(char16_t);
      }
      if (err == E2BIG) continue;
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

void utf16_to_gbk(std::u16string_view s, std::string* out, bool* all_held) {
  bool held = true;
  // An ASCII unit gives one byte, any other unit at most two.
  std::size_t wide = 0;
  for (char16_t c : s) wide += c >= 0x80;
  out->resize(s.size() + wide);
  char* dst = out->data();
  std::size_t i = 0;
  const std::size_t n = s.size();
  for (; i < n && s[i] < 0x80; ++i) *dst++ = static_cast<char>(s[i]);
  if (i < n) {
    Iconv& cv = to_gbk();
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
      held = false;
    }
  }
  out->resize(static_cast<std::size_t>(dst - out->data()));
  if (all_held) *all_held = held;
}

std::string utf16_to_gbk(std::u16string_view s) {
  std::string out;
  utf16_to_gbk(s, &out);
  return out;
}

std::optional<std::string> utf8_to_gbk_exact(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  bool ascii = true;
  for (const char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(utf8);
  Iconv converter("GBK", "UTF-8");
  if (!converter.ok()) return std::nullopt;
  // A character takes no more bytes in GBK than in UTF-8.
  std::string out(utf8.size(), '\0');
  const char* in = utf8.data();
  std::size_t in_left = utf8.size();
  char* o = out.data();
  std::size_t o_left = out.size();
  if (converter.run(&in, &in_left, &o, &o_left) != 0) {
    // What was written so far may be part of a secret (a password being converted).
    platform::wipe(out);
    return std::nullopt;
  }
  out.resize(out.size() - o_left);
  return out;
}

}  // namespace platform::encoding
