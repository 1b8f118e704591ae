// Conversion between UTF-16 and the engine's internal string encoding.
//
// The engine keeps strings as CESU-8: every UTF-16 code unit is encoded on its own as one to
// three bytes, so a surrogate pair becomes two three-byte sequences and a lone surrogate
// survives. Converting unit by unit in both directions keeps characters outside the basic plane
// and unpaired surrogates intact, and never hands the engine a four-byte sequence it would read
// as a single 32-bit character.
#pragma once

#include <string>
#include <string_view>

namespace platform::script {

// Each UTF-16 unit as 1 (below U+0080), 2 (below U+0800) or 3 bytes, surrogates included.
//   utf16_to_cesu8(u"\U0001F600") == "\xED\xA0\xBD\xED\xB8\x80".
std::string utf16_to_cesu8(std::u16string_view text);

// The inverse of utf16_to_cesu8. A four-byte sequence (the engine makes them for code points
// above U+FFFF, e.g. from String.fromCharCode with a large value) becomes a surrogate pair; a
// sequence for a value beyond U+10FFFF, a truncated sequence or a stray byte becomes U+FFFD.
//   cesu8_to_utf16("\xED\xA0\xBD\xED\xB8\x80") == u"\U0001F600".
std::u16string cesu8_to_utf16(std::string_view bytes);

}  // namespace platform::script
