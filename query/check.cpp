#include "safeurl/query/check.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "idna_host.h"
#include "safeurl/com/charset.h"
#include "safeurl/json/json_object.h"
#include "safeurl/platform/encoding/ascii.h"
#include "safeurl/platform/encoding/gbk_utf16.h"
#include "safeurl/platform/secrets.h"
#include "safeurl/query/form.h"
#include "safeurl/text/bytes.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {

using platform::wipe;
using platform::WipeOnExit;
namespace {

// `utf8` as GBK, exactly (nothing replaced: what is sent is what was typed), or nullopt.
std::optional<Text> gbk_of(std::string_view utf8) {
  std::optional<std::string> gbk = platform::encoding::utf8_to_gbk_exact(utf8);
  if (!gbk) return std::nullopt;
  return Text::adopt(std::move(*gbk));
}

// The URL to check as GBK: as typed when GBK holds all of it (a host of Chinese characters
// among it), else with its host in IDNA form when that leaves nothing GBK cannot hold, so a
// Thai, Arabic or emoji host is asked about by its ASCII name; nullopt when it still cannot be
// sent.
//   "http://ไทย.example/" -> "http://xn--o3cw4h.example/";  "http://例子.example/" as typed (GBK)
std::optional<Text> url_as_sent(std::string_view utf8) {
  if (std::optional<Text> url = gbk_of(utf8)) return url;
  const std::optional<std::string> idna = url_with_idna_host(utf8);
  return idna ? gbk_of(*idna) : std::nullopt;
}

// The UTF-16 units that the \uXXXX escapes of `body`, JSON, stand for, in order; a backslash
// that is itself escaped starts none (\\u0041 in the JSON text is a backslash and "u0041").
//   escaped_units(R"({"msg":"a\u0085\\u0041"})") == u"\u0085"
std::u16string escaped_units(std::string_view body) {
  std::u16string units;
  for (std::size_t at = body.find('\\'); at != std::string_view::npos; at = body.find('\\', at)) {
    if (at + 5 < body.size() && body[at + 1] == 'u') {
      char16_t unit = 0;
      bool hex = true;
      for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = platform::encoding::ascii_hex_value(body[i]);
        hex = hex && digit >= 0;
        unit = static_cast<char16_t>(unit * 16 + (digit >= 0 ? digit : 0));
      }
      if (hex) units.push_back(unit);
      at += 6;
    } else {
      at += 2;
    }
  }
  return units;
}

// True when `body`, UTF-8 JSON, holds what its GBK text cannot carry exactly: a zero byte, a
// character GBK cannot hold, written as itself or as a \uXXXX escape (a C1 control, a character
// beyond the basic plane, U+0000). `exact` is the body as GBK, exactly, when it has one (see
// utf8_to_gbk_exact, which refuses a zero byte too): the conversion the answer itself may be.
bool loses_characters(std::string_view body, const std::optional<std::string>& exact) {
  if (!exact) return true;
  const std::u16string escaped = escaped_units(body);
  if (escaped.find(u'\0') != std::u16string::npos) return true;
  std::string gbk;
  bool all_held = true;
  platform::encoding::utf16_to_gbk(escaped, &gbk, &all_held);
  return !all_held;
}

// What an answer body says: whether it is JSON, and its "msg" member as get_property gives it
// (nullopt when the member is null or absent).
struct AnswerReading {
  bool json = false;
  bool null = false;           // the answer is JSON null, which parse refuses
  bool out_of_memory = false;  // the engine could not be made or ran out: nothing was read
  bool lossy = false;
  std::optional<Text> msg;
};

AnswerReading read_answer(Bytes body) {
  AnswerReading reading;
  // UTF-8 to GBK, the whole output, cut at its first zero byte; the body is let go at once. A
  // body with an exact GBK text (valid UTF-8, every character held, no zero byte, hence no
  // byte-order mark either) converts to that very text, so it is converted once, and the
  // charset conversion is left to the bodies that need its replacements.
  std::optional<std::string> exact = platform::encoding::utf8_to_gbk_exact(body.view());
  reading.lossy = loses_characters(body.view(), exact);
  Text answer = exact ? Text::adopt(std::move(*exact))
                      : to_text(convert_charset(std::exchange(body, Bytes())));
  body = Bytes();
  exact.reset();
  // JSON's blanks are ascii_trim's: space, tab, CR and LF. Decided before the parse, which is
  // given the answer to let go as soon as the engine holds it.
  const bool null = platform::encoding::ascii_trim(answer.view()) == "null";
  JsonObject json;
  if (!json.parse(std::move(answer))) {
    reading.null = null;
    reading.out_of_memory = json.out_of_memory();
    return reading;
  }
  reading.json = true;
  if (json.get_type("msg") != JsonType::Null) reading.msg = json.get_property("msg");
  return reading;
}

CheckFailure failure_of(WebError error) {
  switch (error) {
    case WebError::kNameNotResolved:
      return CheckFailure::kNameNotResolved;
    case WebError::kCannotConnect:
      return CheckFailure::kCannotConnect;
    case WebError::kTimedOut:
      return CheckFailure::kTimedOut;
    case WebError::kTlsRejected:
      return CheckFailure::kTlsRejected;
    case WebError::kIncomplete:
      return CheckFailure::kIncomplete;
    case WebError::kHeadTooLarge:
    case WebError::kBodyTooLarge:
      return CheckFailure::kTooLarge;
    case WebError::kInvalidResponse:
      return CheckFailure::kUnreadable;
    case WebError::kCancelled:
      return CheckFailure::kCancelled;
    case WebError::kClosedNotResent:  // also on the check's second try
      return CheckFailure::kIncomplete;
    case WebError::kNoThread:
      return CheckFailure::kNoThread;
    case WebError::kOutOfMemory:
      return CheckFailure::kOutOfMemory;
    case WebError::kNoMemoryToSend:
      return CheckFailure::kNoMemoryToSend;
    case WebError::kNoAnswer:
      return CheckFailure::kNoAnswer;
    case WebError::kProxyNameNotResolved:
      return CheckFailure::kProxyNameNotResolved;
    case WebError::kProxyCannotConnect:
      return CheckFailure::kProxyCannotConnect;
    case WebError::kProxyRefused:
      return CheckFailure::kProxyRefused;
    case WebError::kNone:
    case WebError::kCannotOpen:
    case WebError::kProxyForm:
    case WebError::kTooManyRedirects:
      break;
  }
  return CheckFailure::kFailed;
}

// The failure of an answer whose body is no JSON other than null, by its status.
CheckFailure failure_of_status(int status) {
  if (status >= 200 && status <= 299) return CheckFailure::kUnreadable;
  if (status >= 300 && status <= 399) return CheckFailure::kRedirected;
  return CheckFailure::kHttpStatus;
}

// Sends `request`; when a kept connection closed under it before any answer (the layer does not
// send a POST twice, as the server may have acted on it), sends it once more: the lookup is safe
// to repeat, and the closed connection is gone, so it goes on another. Both within
// `total_timeout_ms` from now (0 or less: no limit).
Response send_once_more_if_closed(Request& request, long total_timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Response response = send(request);
  if (response.error != WebError::kClosedNotResent) return response;
  if (total_timeout_ms > 0) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (spent >= total_timeout_ms) {
      response.error = WebError::kTimedOut;
      return response;
    }
    request.total_timeout_ms = total_timeout_ms - static_cast<long>(spent);
  }
  return send(request);
}

// `sent` is set once the request has gone out, or may have.
CheckResult run_check(const CheckInput& input, const CheckOptions& options,
                      const std::stop_token& cancel, bool& sent) {
  CheckResult result;
  const std::optional<Text> user = gbk_of(input.user);
  std::optional<Text> password = gbk_of(input.password);  // not const: it is wiped
  const WipeOnExit wipe_password(password ? password->view() : std::string_view());
  const std::optional<Text> url = url_as_sent(input.url);
  if (!user || !password || !url) {
    result.failure = CheckFailure::kUnsendable;
    result.unsendable = !user       ? CheckInputField::kUser
                        : !password ? CheckInputField::kPassword
                                    : CheckInputField::kUrl;
    return result;
  }

  Request request;
  request.url = options.service_url;
  request.method = kPost;
  {
    Text body = form_body(*user, *password, *url);  // not const: it is wiped
    const WipeOnExit wipe_body(body.view());
    request.body = Bytes::of(body.view());
  }
  const WipeOnExit wipe_request_body(request.body.view());
  request.follow_redirects = false;
  request.auto_merge = true;
  request.total_timeout_ms = options.total_timeout_ms;
  request.connect_timeout_ms = options.connect_timeout_ms;
  request.max_body_bytes = options.max_answer_bytes;
  request.proxy = options.proxy;
  const WipeOnExit wipe_proxy(request.proxy.view());  // it may name the proxy's password
  request.ca_file = options.ca_file;
  request.ca_path = options.ca_path;
  request.cancel = cancel;
  Response response = send_once_more_if_closed(request, options.total_timeout_ms);
  sent = response.error != WebError::kNoMemoryToSend;
  result.web_error = response.error;
  result.http_status = response.status;
  result.retry_after = response.header("Retry-After").value_or("");
  if (!response.ok()) {
    result.failure = failure_of(response.error);
    return result;
  }
  if (cancel.stop_requested()) {
    result.failure = CheckFailure::kCancelled;
    return result;
  }

  if (options.keep_answer) result.answer.assign(response.body.view());
  const AnswerReading reading = read_answer(std::exchange(response.body, Bytes()));
  if (reading.out_of_memory) {
    result.failure = CheckFailure::kOutOfMemory;
    return result;
  }
  if (!reading.json) {
    // An error status whose body is JSON is an answer like any other; one without is reported
    // by its status. JSON null parses as no answer, but is an answer without a message.
    result.failure = reading.null ? CheckFailure::kNullAnswer : failure_of_status(response.status);
    return result;
  }
  if (!reading.msg) {
    result.failure = CheckFailure::kNoMsg;
    result.msg = Text("");
    return result;
  }
  result.msg = *reading.msg;
  result.lossy = reading.lossy;
  result.failure = CheckFailure::kNone;
  return result;
}

}  // namespace

CheckResult check_safe_url(const CheckInput& input, const CheckOptions& options,
                           const std::stop_token& cancel) {
  bool sent = false;
  try {
    return run_check(input, options, cancel, sent);
  } catch (const std::exception&) {
    // Out of memory (or a length past what a string can hold) anywhere in the query.
    CheckResult result;
    result.failure = sent ? CheckFailure::kOutOfMemory : CheckFailure::kNoMemoryToSend;
    return result;
  }
}

void wipe(CheckInput& input) {
  wipe(input.user);
  wipe(input.password);
  wipe(input.url);
}

}  // namespace safeurl
