// The character sets the stream component knows, by name, and their conversions from bytes to
// UTF-16 and back.
//
// Names compare without regard to ASCII case:
//   "utf-8"                         UTF-8, byte-order mark EF BB BF
//   "unicode", "utf-16"             UTF-16LE, byte-order mark FF FE
//   "gbk", "gb2312", "cp936"        the code page 936 table (all three; GB2312 proper is a subset)
//   "big5", "iso-8859-1", "us-ascii"
// Decoding never fails on content: a byte that starts no valid character becomes U+FFFD and
// decoding goes on with the next byte (a lone surrogate in UTF-16 input, or an odd last byte,
// becomes U+FFFD too). Encoding writes "?" for a character the set cannot hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::stream {

struct Charset {
  enum class Kind { kUtf8, kUtf16le, kGbk, kOther };
  Kind kind;
  const char* iconv_name;  // what iconv(3) calls it
  std::string_view bom;    // the byte-order mark, empty when the set has none
};

// The character set called `name`, or nullopt for a name it does not know.
std::optional<Charset> find_charset(std::u16string_view name);

// Decodes `bytes` into *out (its old content replaced). False only when no converter for the
// set could be opened.
bool decode(const Charset& cs, std::string_view bytes, std::u16string* out);

// Encodes `text` and appends the bytes to *out. False only when no converter could be opened.
bool encode(const Charset& cs, std::u16string_view text, std::string* out);

}  // namespace platform::stream
