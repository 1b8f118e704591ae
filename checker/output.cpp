#include "output.h"

#include <nlohmann/json.hpp>

#include "safeurl/com/charset.h"
#include "safeurl/platform/encoding/ascii.h"
#include "safeurl/platform/encoding/utf8.h"
#include "safeurl/text/bytes.h"

namespace safeurl::checker {
namespace {

nlohmann::ordered_json line_of(std::string_view url, const char* member, std::string_view value) {
  // Members in the order written: the URL first.
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["url"] = std::string(url);
  line[member] = std::string(value);
  return line;
}

std::string dump(const nlohmann::ordered_json& line) {
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// What a failure's words are about, which comes before them.
enum class About {
  kNothing,        // the words alone
  kInput,          // the box that cannot be sent: "password holds ..."
  kService,        // the service: "service s:80: cannot connect"
  kServiceStatus,  // the service, then the status after the words: "... error status 503"
};

struct ReasonWords {
  std::string_view words;
  About about;
};

// The checker's words for each way a check ends: the one table, with no default, so that a new
// reason cannot go untold. kNone and kNoMsg are answers and never shown as reasons.
constexpr ReasonWords reason_words(CheckFailure failure) {
  switch (failure) {
    case CheckFailure::kNone:
      return {"answered", About::kNothing};
    case CheckFailure::kUnsendable:
      return {"holds a character that cannot be sent", About::kInput};
    case CheckFailure::kNameNotResolved:
      return {"host name not found", About::kService};
    case CheckFailure::kCannotConnect:
      return {"cannot connect", About::kService};
    case CheckFailure::kNoAnswer:
      return {"closed the connection without answering", About::kService};
    case CheckFailure::kTimedOut:
      return {"timed out", About::kService};
    case CheckFailure::kTlsRejected:
      return {"certificate not accepted", About::kService};
    case CheckFailure::kIncomplete:
      return {"connection closed before the answer was complete", About::kService};
    case CheckFailure::kHttpStatus:
      return {"error status", About::kServiceStatus};
    case CheckFailure::kRedirected:
      return {"sent the query elsewhere with status", About::kServiceStatus};
    case CheckFailure::kTooLarge:
      return {"answer too large", About::kService};
    case CheckFailure::kUnreadable:
      return {"answer could not be read", About::kService};
    case CheckFailure::kNullAnswer:
      return {"answer carried no message", About::kService};
    case CheckFailure::kNoMsg:
      return {"answer without message", About::kService};
    case CheckFailure::kOutOfMemory:
      return {"not enough memory for the answer", About::kNothing};
    case CheckFailure::kNoMemoryToSend:
      return {"not enough memory to send the query", About::kNothing};
    case CheckFailure::kProxyNameNotResolved:
      return {"proxy host name not found", About::kNothing};
    case CheckFailure::kProxyCannotConnect:
      return {"cannot connect to the proxy", About::kNothing};
    case CheckFailure::kProxyRefused:
      return {"the proxy refused the query", About::kNothing};
    case CheckFailure::kNoThread:
      return {"the system could not start a thread", About::kNothing};
    case CheckFailure::kCancelled:
      return {"cancelled", About::kNothing};
    case CheckFailure::kFailed:
      return {"failed", About::kService};
  }
  return {"failed", About::kService};  // not a CheckFailure at all
}

// The checker's name for each box of the query.
constexpr std::string_view input_words(CheckInputField field) {
  switch (field) {
    case CheckInputField::kUser:
      return "user name";
    case CheckInputField::kPassword:
      return "password";
    case CheckInputField::kUrl:
      return "url";
  }
  return "url";
}

void append_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += platform::encoding::ascii_hex_digit(byte >> 4);
  out += platform::encoding::ascii_hex_digit(byte);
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

std::string reason_text(const CheckResult& result, std::string_view service) {
  const ReasonWords told = reason_words(result.failure);
  std::string reason;
  switch (told.about) {
    case About::kNothing:
      break;
    case About::kInput:
      reason = input_words(result.unsendable.value_or(CheckInputField::kUrl));
      reason += ' ';
      break;
    case About::kService:
    case About::kServiceStatus:
      reason = "service ";
      reason += service;
      reason += ": ";
      break;
  }
  reason += told.words;
  if (told.about == About::kServiceStatus) reason += ' ' + std::to_string(result.http_status);
  return reason;
}

std::string too_long_text(std::size_t bound) {
  return "line longer than " + std::to_string(bound) + " bytes, not sent";
}

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const platform::encoding::Utf8Sequence sequence = platform::encoding::utf8_decode(text);
    const std::size_t length = sequence.length;
    const bool c1 = sequence.code_point >= 0x80 && sequence.code_point < 0xA0;
    if (length == 0 || c1 || (length == 1 && platform::encoding::ascii_is_control(text[0]))) {
      const std::size_t escaped = c1 ? 2 : 1;
      for (std::size_t i = 0; i < escaped; ++i) {
        append_escape(out, static_cast<unsigned char>(text[i]));
      }
      text.remove_prefix(escaped);
      continue;
    }
    if (text[0] == '\\') {
      out += "\\\\";
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string plain_line(std::string_view url, std::string_view msg_utf8) {
  return escape_text(url) + "\t" + escape_text(msg_utf8) + "\n";
}

std::string json_answer_line(std::string_view url, std::string_view msg_utf8, bool lossy) {
  nlohmann::ordered_json line = line_of(url, "msg", msg_utf8);
  if (lossy) line["lossy"] = true;
  return dump(line);
}

std::string json_error_line(std::string_view url, std::string_view reason) {
  return dump(line_of(url, "error", reason));
}

}  // namespace safeurl::checker
