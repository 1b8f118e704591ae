#include "output.h"

#include <nlohmann/json.hpp>

#include "safeurl/com/charset.h"
#include "safeurl/platform/encoding/ascii.h"
#include "safeurl/text/bytes.h"

namespace safeurl::checker {
namespace {

std::string json_line(std::string_view url, const char* member, std::string_view value) {
  // Members in the order written: the URL first.
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["url"] = std::string(url);
  line[member] = std::string(value);
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string to_utf8(const Text& gbk) {
  if (gbk.empty()) return {};
  Text from = "GBK";
  Text to = "UTF-8";
  // The encoder starts a UTF-8 output with a byte-order mark; position 3 leaves it out.
  const Bytes utf8 = convert_charset(Bytes::of(gbk.view()), &from, &to, 3);
  return std::string(utf8.view());
}

std::string reason_text(const CheckResult& result) {
  std::string reason(failure_text(result.failure));
  if (result.failure == CheckFailure::kHttpStatus || result.failure == CheckFailure::kRedirected) {
    reason += ' ';
    reason += std::to_string(result.http_status);
  }
  return reason;
}

std::string escape_controls(std::string_view text) {
  using platform::encoding::ascii_hex_digit;
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (platform::encoding::ascii_is_control(c)) {
      out += "\\x";
      out += ascii_hex_digit(byte >> 4);
      out += ascii_hex_digit(byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string plain_line(std::string_view url, std::string_view msg_utf8) {
  return escape_controls(url) + "\t" + escape_controls(msg_utf8) + "\n";
}

std::string json_answer_line(std::string_view url, std::string_view msg_utf8) {
  return json_line(url, "msg", msg_utf8);
}

std::string json_error_line(std::string_view url, std::string_view reason) {
  return json_line(url, "error", reason);
}

}  // namespace safeurl::checker
