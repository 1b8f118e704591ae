// A shared library built on the static safeurl archives.
#include <safeurl/com/charset.h>
#include <safeurl/text/text_ops.h>

#include <string>

// The middle word of "left mid right", and a conversion without the charset component
// registered (which fails, loudly).
extern "C" int words_demo(char* out, int size) {
  const safeurl::Text mid = safeurl::text_mid("left mid right", 6, 3);
  const safeurl::Bytes converted = safeurl::convert_charset(safeurl::Bytes::of("abc"));
  const std::string text = std::string(mid.view()) + " " + std::to_string(converted.size());
  if (static_cast<int>(text.size()) >= size) return -1;
  text.copy(out, text.size());
  out[text.size()] = '\0';
  return 0;
}
