#include "charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "safeurl/platform/encoding/ascii.h"
#include "safeurl/platform/encoding/gbk_utf16.h"
#include "safeurl/platform/encoding/iconv_holder.h"
#include "safeurl/platform/encoding/utf8.h"

namespace platform::stream {
namespace {

using platform::encoding::Iconv;

constexpr char16_t kReplacement = 0xFFFD;

struct Name {
  std::string_view name;
  Charset cs;
};

constexpr Name kNames[] = {
    {"utf-8", {Charset::Kind::kUtf8, "UTF-8", "\xEF\xBB\xBF"}},
    {"unicode", {Charset::Kind::kUtf16le, "UTF-16LE", "\xFF\xFE"}},
    {"utf-16", {Charset::Kind::kUtf16le, "UTF-16LE", "\xFF\xFE"}},
    // glibc's "GB2312" is EUC-CN; every name of code page 936 goes to its GBK table.
    {"gbk", {Charset::Kind::kGbk, "GBK", {}}},
    {"gb2312", {Charset::Kind::kGbk, "GBK", {}}},
    {"cp936", {Charset::Kind::kGbk, "GBK", {}}},
    {"big5", {Charset::Kind::kOther, "BIG5", {}}},
    {"iso-8859-1", {Charset::Kind::kOther, "ISO-8859-1", {}}},
    {"us-ascii", {Charset::Kind::kOther, "ASCII", {}}},
};

bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Writes `code_point` (at most U+10FFFF) as one UTF-16 unit or a surrogate pair.
void put_utf16(char32_t code_point, char16_t** d) {
  if (code_point < 0x10000) {
    *(*d)++ = static_cast<char16_t>(code_point);
    return;
  }
  const char32_t offset = code_point - 0x10000;
  *(*d)++ = static_cast<char16_t>(0xD800 | (offset >> 10));
  *(*d)++ = static_cast<char16_t>(0xDC00 | (offset & 0x3FF));
}

void decode_utf8(std::string_view bytes, std::u16string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  // Well-formed text gives one unit per byte that is not a continuation byte, two for a
  // four-byte sequence; stray continuation bytes give one more each, so at the first malformed
  // byte the buffer grows to one unit per byte left.
  std::size_t units = 0;
  for (const auto* q = p; q < end; ++q) units += ((*q & 0xC0) != 0x80) + (*q >= 0xF0);
  out->resize(units);
  char16_t* d = out->data();
  bool grown = false;
  while (p < end) {
    if (*p < 0x80) {
      *d++ = static_cast<char16_t>(*p);
      ++p;
      continue;
    }
    const encoding::Utf8Sequence sequence = encoding::utf8_decode(
        std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
    if (sequence.length == 3) {
      // The common case of Chinese text, on its own branch: the pointer then moves by a
      // predicted step instead of waiting for each sequence's length.
      *d++ = static_cast<char16_t>(sequence.code_point);
      p += 3;
      continue;
    }
    if (sequence.length != 0) {
      put_utf16(sequence.code_point, &d);
      p += sequence.length;
      continue;
    }
    if (!grown && (*p & 0xC0) == 0x80) {
      std::size_t used = static_cast<std::size_t>(d - out->data());
      out->resize(used + static_cast<std::size_t>(end - p));
      d = out->data() + used;
      grown = true;
    }
    *d++ = kReplacement;  // a malformed byte, each on its own
    ++p;
  }
  out->resize(static_cast<std::size_t>(d - out->data()));
}

void encode_utf8(std::u16string_view text, std::string* out) {
  std::size_t base = out->size();
  out->resize(base + text.size() * 3);  // a unit gives at most 3 bytes (a pair 4 for 2 units)
  char* d = out->data() + base;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = text[i];
    if (is_high(text[i]) && i + 1 < n && is_low(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (is_high(text[i]) || is_low(text[i])) {
      c = '?';  // a lone surrogate is no character
    }
    d += encoding::utf8_encode(c, d);
  }
  out->resize(static_cast<std::size_t>(d - out->data()));
}

void decode_utf16le(std::string_view bytes, std::u16string* out) {
  const std::size_t units = bytes.size() / 2;
  out->resize(units + (bytes.size() % 2));
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < units; ++i) {
    (*out)[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));  // low byte first
  }
  for (std::size_t i = 0; i < units; ++i) {
    char16_t c = (*out)[i];
    if (is_high(c) && i + 1 < units && is_low((*out)[i + 1])) {
      ++i;
    } else if (is_high(c) || is_low(c)) {
      (*out)[i] = kReplacement;
    }
  }
  if (bytes.size() % 2) (*out)[units] = kReplacement;  // an odd last byte
}

void encode_utf16le(std::u16string_view text, std::string* out) {
  std::size_t base = out->size();
  out->resize(base + text.size() * 2);
  char* d = out->data() + base;
  for (char16_t c : text) {  // low byte first
    *d++ = static_cast<char>(c & 0xFF);
    *d++ = static_cast<char>(c >> 8);
  }
}

bool decode_iconv(const char* from, std::string_view bytes, std::u16string* out) {
  Iconv cv(encoding::kUtf16Native, from);
  if (!cv.ok()) return false;
  // The sets here give at most one UTF-16 unit per byte except for rare Big5 pairs; leave room.
  out->resize(bytes.size() + 8);
  const char* in = bytes.data();
  std::size_t in_left = bytes.size();
  char* o = reinterpret_cast<char*>(out->data());
  std::size_t o_left = out->size() * 2;
  while (in_left > 0) {
    int err = cv.run(&in, &in_left, &o, &o_left);
    if (err == 0) break;
    if (err == E2BIG) {
      std::size_t used = static_cast<std::size_t>(o - reinterpret_cast<char*>(out->data()));
      out->resize(out->size() * 2 + 8);
      o = reinterpret_cast<char*>(out->data()) + used;
      o_left = out->size() * 2 - used;
      continue;
    }
    if (o_left < 2) {
      std::size_t used = static_cast<std::size_t>(o - reinterpret_cast<char*>(out->data()));
      out->resize(out->size() + 8);
      o = reinterpret_cast<char*>(out->data()) + used;
      o_left = out->size() * 2 - used;
    }
    std::memcpy(o, &kReplacement, 2);
    o += 2;
    o_left -= 2;
    ++in;
    --in_left;
  }
  out->resize(static_cast<std::size_t>(o - reinterpret_cast<char*>(out->data())) / 2);
  return true;
}

bool encode_iconv(const char* to, std::u16string_view text, std::string* out) {
  Iconv cv(to, encoding::kUtf16Native);
  if (!cv.ok()) return false;
  std::size_t base = out->size();
  out->resize(base + text.size() * 2 + 8);
  const char* in = reinterpret_cast<const char*>(text.data());
  std::size_t in_left = text.size() * 2;
  char* o = out->data() + base;
  std::size_t o_left = out->size() - base;
  while (in_left > 0) {
    int err = cv.run(&in, &in_left, &o, &o_left);
    if (err == 0) break;
    if (err == E2BIG || o_left == 0) {
      std::size_t used = static_cast<std::size_t>(o - out->data());
      out->resize(out->size() * 2 + 8);
      o = out->data() + used;
      o_left = out->size() - used;
      if (err == E2BIG) continue;
    }
    // A character the set cannot hold: one "?" for it, a surrogate pair included.
    std::size_t skip = 2;
    char16_t c, next;
    std::memcpy(&c, in, 2);
    if (is_high(c) && in_left >= 4) {
      std::memcpy(&next, in + 2, 2);
      if (is_low(next)) skip = 4;
    }
    *o++ = '?';
    --o_left;
    in += skip;
    in_left -= skip < in_left ? skip : in_left;
  }
  out->resize(static_cast<std::size_t>(o - out->data()));
  return true;
}

}  // namespace

std::optional<Charset> find_charset(std::u16string_view name) {
  for (const Name& n : kNames) {
    if (encoding::ascii_iequals(name, n.name)) return n.cs;
  }
  return std::nullopt;
}

bool decode(const Charset& cs, std::string_view bytes, std::u16string* out) {
  switch (cs.kind) {
    case Charset::Kind::kUtf8:
      decode_utf8(bytes, out);
      return true;
    case Charset::Kind::kUtf16le:
      decode_utf16le(bytes, out);
      return true;
    case Charset::Kind::kGbk:
      encoding::gbk_to_utf16(bytes, out);
      return true;
    case Charset::Kind::kOther:
      return decode_iconv(cs.iconv_name, bytes, out);
  }
  return false;
}

bool encode(const Charset& cs, std::u16string_view text, std::string* out) {
  switch (cs.kind) {
    case Charset::Kind::kUtf8:
      encode_utf8(text, out);
      return true;
    case Charset::Kind::kUtf16le:
      encode_utf16le(text, out);
      return true;
    case Charset::Kind::kGbk:
      if (out->empty()) {
        encoding::utf16_to_gbk(text, out);
      } else {
        out->append(encoding::utf16_to_gbk(text));
      }
      return true;
    case Charset::Kind::kOther:
      return encode_iconv(cs.iconv_name, text, out);
  }
  return false;
}

}  // namespace platform::stream
