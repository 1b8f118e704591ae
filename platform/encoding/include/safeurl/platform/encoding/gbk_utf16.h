// Text between the ANSI code page, GBK (code page 936), and UTF-16: the way texts cross the
// automation runtime's interface, move to and from the GUI, and are read and written by the
// stream component.
//
// Conversion rules:
// - gbk_to_utf16: every GBK character becomes its UTF-16 unit; a byte that does not begin a
//   valid GBK character (a lone lead byte at the end, a lead byte with a bad second byte, 0xFF)
//   becomes U+FFFD and the conversion goes on with the next byte.
//     gbk_to_utf16("a\xd6\xd0") == u"a\u4e2d"
// - utf16_to_gbk: a character that GBK cannot hold (and a lone surrogate) becomes "?", GBK's
//   default character; a surrogate pair is one character, so one "?".
//     utf16_to_gbk(u"\u4e2d\u00e9") == "\xd6\xd0?"
// Both are thread-safe (one converter per direction per thread) and copy ASCII directly.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::encoding {

std::u16string gbk_to_utf16(std::string_view gbk);
// Same, into *out (its old content replaced, its capacity reused).
void gbk_to_utf16(std::string_view gbk, std::u16string* out);

std::string utf16_to_gbk(std::u16string_view s);
// Same, into *out (its old content replaced, its capacity reused). When `all_held` is given it
// is set to whether every character had a place in GBK (no "?" was written for want of one);
// then gbk_to_utf16(*out) == s.
void utf16_to_gbk(std::u16string_view s, std::string* out, bool* all_held = nullptr);

// `utf8` as GBK, exactly: nullopt when it is not valid UTF-8, holds a character GBK cannot hold,
// or holds a zero byte. Nothing is replaced; a conversion that fails part way wipes what it wrote.
//   utf8_to_gbk_exact("a\xe4\xb8\xad") == "a\xd6\xd0";  utf8_to_gbk_exact("\xed\x95\x9c") ==
//   nullopt
std::optional<std::string> utf8_to_gbk_exact(std::string_view utf8);

}  // namespace platform::encoding
