#include "cesu8.h"

#include "safeurl/platform/encoding/utf8.h"

namespace platform::script {

std::string utf16_to_cesu8(std::u16string_view text) {
  // Sized once, exactly: a source may be a whole document.
  std::size_t size = 0;
  for (const char16_t unit : text) size += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
  std::string out;
  out.reserve(size);
  char bytes[4];
  // A unit is below U+10000, so each gives one sequence of its own, a surrogate included.
  for (char16_t unit : text) out.append(bytes, encoding::utf8_encode(unit, bytes));
  return out;
}

std::u16string cesu8_to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  const auto is_cont = [&](std::size_t i) {
    return i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
  };
  std::size_t i = 0;
  while (i < bytes.size()) {
    // By layout alone: the engine's strings hold surrogates as sequences of their own.
    const encoding::Utf8Sequence sequence = encoding::utf8_decode_layout(bytes.substr(i));
    if (sequence.length == 0) {
      out.push_back(u'\uFFFD');
      ++i;
      while (is_cont(i)) ++i;  // the rest of a broken sequence is one replacement
      continue;
    }
    i += sequence.length;
    char32_t cp = sequence.code_point;
    if (cp > encoding::kMaxCodePoint) {
      out.push_back(u'\uFFFD');
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace platform::script
