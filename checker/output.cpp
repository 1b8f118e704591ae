#include "output.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "safeurl/com/charset.h"
#include "safeurl/platform/encoding/ascii.h"
#include "safeurl/platform/encoding/utf8.h"
#include "safeurl/text/bytes.h"

namespace safeurl::checker {
namespace {

// `text` as a JSON string: quoted, with '"', '\\' and the controls below U+0020 escaped, and
// every byte that is not part of valid UTF-8 written as U+FFFD.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const platform::encoding::Utf8Sequence sequence = platform::encoding::utf8_decode(text);
    if (sequence.length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    const char c = text[0];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (sequence.code_point < 0x20) {
      out += "\\u00";
      out += platform::encoding::ascii_hex_digit(static_cast<unsigned char>(c) >> 4);
      out += platform::encoding::ascii_hex_digit(static_cast<unsigned char>(c));
    } else {
      out.append(text.substr(0, sequence.length));
    }
    text.remove_prefix(sequence.length);
  }
  out += '"';
}

// A member after the first: ,"name":
void append_name(std::string& out, std::string_view name) {
  out += ",\"";
  out += name;
  out += "\":";
}

// Accepts every JSON text and builds nothing: the parser's own checks (grammar, UTF-8, depth
// without recursion) are all that is wanted of it.
struct JsonValidator {
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
};

// What a failure's words are about, which comes before them.
enum class About {
  kNothing,        // the words alone
  kInput,          // the box that cannot be sent: "password holds ..."
  kService,        // the service: "service s:80: cannot connect"
  kServiceStatus,  // the service, then the status after the words: "... error status 503"
  kProxy,          // the proxy: "proxy p:3128: cannot connect"
  kProxyStatus,    // the proxy, then its status in brackets: "proxy p:3128: refused (407)"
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
      return {kOutOfMemoryReason, About::kNothing};
    case CheckFailure::kNoMemoryToSend:
      return {"not enough memory to send the query", About::kNothing};
    case CheckFailure::kProxyNameNotResolved:
      return {"host name not found", About::kProxy};
    case CheckFailure::kProxyCannotConnect:
      return {"cannot connect", About::kProxy};
    case CheckFailure::kProxyRefused:
      return {"refused", About::kProxyStatus};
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

std::string reason_text(const CheckResult& result, std::string_view service,
                        std::string_view proxy) {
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
    case About::kProxy:
    case About::kProxyStatus:
      reason = "proxy ";
      reason += proxy;
      reason += ": ";
      break;
  }
  reason += told.words;
  if (told.about == About::kServiceStatus) reason += ' ' + std::to_string(result.http_status);
  if (told.about == About::kProxyStatus) reason += " (" + std::to_string(result.http_status) + ")";
  return reason;
}

std::string too_long_text(std::size_t bound) {
  return "line longer than " + std::to_string(bound) + " bytes, not sent";
}

namespace {

void append_escaped(std::string& out, std::string_view text) {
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
}

}  // namespace

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

std::string plain_line(std::string_view url, std::string_view msg_utf8) {
  return escape_text(url) + "\t" + escape_text(msg_utf8) + "\n";
}

std::string plain_failure_line(std::string_view url, std::string_view reason) {
  std::string out;
  append_failure_line(out, false, url, reason);
  return out;
}

void append_failure_line(std::string& out, bool json, std::string_view url,
                         std::string_view reason) {
  if (json) {
    append_json_line(out, {.url = url, .error = reason});
  } else {
    append_escaped(out, url);
    out += "\t\t";
    append_escaped(out, reason);
    out += '\n';
  }
}

std::optional<std::string> compact_json(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  JsonValidator validator;
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &validator)) return std::nullopt;
  // Valid JSON: outside its strings only tokens and blanks, inside them no raw control.
  std::string compact;
  compact.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      compact += c;
      if (c == '\\') {
        compact += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      compact += c;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      compact += c;
    }
  }
  return compact;
}

std::string json_line(const JsonLineFields& fields) {
  std::string out;
  append_json_line(out, fields);
  return out;
}

void append_json_line(std::string& out, const JsonLineFields& fields) {
  std::optional<std::string> answer;
  if (!fields.answer.empty()) answer = compact_json(fields.answer);
  out += "{\"url\":";
  append_json_string(out, fields.url);
  if (fields.msg) {
    append_name(out, "msg");
    append_json_string(out, *fields.msg);
    if (fields.lossy) {
      append_name(out, "lossy");
      out += "true";
    }
  } else {
    append_name(out, "error");
    append_json_string(out, fields.error);
  }
  if (fields.status != 0) {
    append_name(out, "status");
    out += std::to_string(fields.status);
  }
  if (answer) {
    append_name(out, "answer");
    out += *answer;
  }
  out += "}\n";
}

}  // namespace safeurl::checker
