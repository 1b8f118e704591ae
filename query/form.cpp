#include "safeurl/query/form.h"

#include <string>
#include <string_view>
#include <utility>

#include "safeurl/platform/encoding/ascii.h"

namespace safeurl {

namespace {

// Appends `value` to `out`, form-encoded.
void append_form_encoded(std::string& out, std::string_view value) {
  using platform::encoding::ascii_hex_digit;
  for (const char c : value) {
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
}

}  // namespace

Text form_encode(const Text& value) {
  std::string out;
  out.reserve(static_cast<std::size_t>(value.size()) * 3);
  append_form_encoded(out, value.view());
  return Text::adopt(std::move(out));  // no zero byte: a zero byte is encoded as "%00"
}

Text form_body(const Text& user, const Text& password, const Text& url) {
  // Built in one buffer reserved for the longest encoding, so that the body, which the caller
  // wipes, is the only copy of the password made here: no encoded value of its own and no
  // buffer outgrown on the way is left behind in freed memory.
  constexpr std::string_view kNames = "username=&password=&url=";
  std::string body;
  const auto bytes = [](const Text& value) { return static_cast<std::size_t>(value.size()); };
  body.reserve(kNames.size() + 3 * (bytes(user) + bytes(password) + bytes(url)));
  body += "username=";
  append_form_encoded(body, user.view());
  body += "&password=";
  append_form_encoded(body, password.view());
  body += "&url=";
  append_form_encoded(body, url.view());
  return Text::adopt(std::move(body));
}

}  // namespace safeurl
