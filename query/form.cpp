#include "safeurl/query/form.h"

#include "safeurl/platform/encoding/ascii.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {

Text form_encode(const Text& value) {
  using platform::encoding::ascii_hex_digit;
  std::string out;
  out.reserve(static_cast<std::size_t>(value.size()) * 3);
  for (const char c : value.view()) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' || byte == '_') {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += ascii_hex_digit(byte >> 4);
      out += ascii_hex_digit(byte);
    }
  }
  return concat_text(out);
}

Text form_body(const Text& user, const Text& password, const Text& url) {
  return concat_text("username=", form_encode(user), "&password=", form_encode(password),
                     "&url=", form_encode(url));
}

}  // namespace safeurl
