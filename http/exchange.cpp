#include "exchange.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "request_block.h"
#include "response_head.h"
#include "safeurl/http/cookies.h"
#include "safeurl/http/header_block.h"
#include "safeurl/http/url.h"
#include "safeurl/platform/wininet/wininet.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

namespace wi = platform::wininet;

constexpr const char* kVerbs[] = {"GET",     "POST",   "HEAD",  "PUT",
                                  "OPTIONS", "DELETE", "TRACE", "CONNECT"};
// The body is read straight into its final buffer, this much at a time.
constexpr std::size_t kReadBlock = std::size_t{64} << 10;

// Owns one platform handle and closes it when it goes, null included (closing null is a no-op
// of the platform).
class Handle {
 public:
  explicit Handle(wi::HINTERNET h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  wi::HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void close() {
    wi::InternetCloseHandle(h_);
    h_ = nullptr;
  }

 private:
  wi::HINTERNET h_;
};

// nullptr for the empty text, as the platform expects for an argument left out.
const char* or_null(const Text& t) { return t.empty() ? nullptr : t.c_str(); }

WebError error_of(wi::DWORD code) {
  switch (code) {
    case wi::ERROR_INTERNET_NAME_NOT_RESOLVED:
      return WebError::kNameNotResolved;
    case wi::ERROR_INTERNET_CANNOT_CONNECT:
    case wi::ERROR_INTERNET_CONNECTION_RESET:
      return WebError::kCannotConnect;
    case wi::ERROR_INTERNET_TIMEOUT:
      return WebError::kTimedOut;
    case wi::ERROR_INTERNET_SECURITY_CERT_ERROR:
    case wi::ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      return WebError::kTlsRejected;
    case wi::ERROR_HTTP_REDIRECT_FAILED:
      return WebError::kTooManyRedirects;
    case wi::ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return WebError::kInvalidResponse;
    case wi::ERROR_HTTP_HEADERS_TOO_LARGE:
      return WebError::kHeadTooLarge;
    case wi::ERROR_INTERNET_CONNECTION_ABORTED:
      return WebError::kIncomplete;
    case wi::ERROR_INTERNET_RESPONSE_TOO_LARGE:
      return WebError::kBodyTooLarge;
    case wi::ERROR_INTERNET_OPERATION_CANCELLED:
      return WebError::kCancelled;
    case wi::ERROR_HTTP_NOT_RESENT:
      return WebError::kClosedNotResent;
    case wi::ERROR_MAX_THRDS_REACHED:
      return WebError::kNoThread;
    default:  // the layer could not use what it was given (a URL libcurl refuses, say)
      return WebError::kCannotOpen;
  }
}

// A failure after `code`; any failure once a cancel was asked for is the cancel.
WebError failure(const Request& request, wi::DWORD code) {
  return request.cancel.stop_requested() ? WebError::kCancelled : error_of(code);
}

void set_ms(wi::HINTERNET handle, wi::DWORD option, std::optional<long> ms) {
  if (!ms) return;
  const auto value =
      static_cast<wi::DWORD>(std::clamp<long>(*ms, 0, std::numeric_limits<std::int32_t>::max()));
  wi::InternetSetOptionA(handle, option, &value, sizeof value);
}

void set_path(wi::HINTERNET handle, wi::DWORD option, const Text& path) {
  if (path.empty()) return;
  wi::InternetSetOptionA(handle, option, path.c_str(), static_cast<wi::DWORD>(path.size()));
}

// A text the platform hands out with the buffer rules of HttpQueryInfoA (`query` makes one
// call); empty when there is none.
template <class Query>
Text query_text(Query query) {
  std::vector<char> buffer(5000, '\0');
  auto length = static_cast<wi::DWORD>(buffer.size());
  if (!query(buffer.data(), &length)) {
    if (wi::last_error() != wi::ERROR_INSUFFICIENT_BUFFER || length <= buffer.size()) {
      return Text();
    }
    buffer.assign(length, '\0');
    if (!query(buffer.data(), &length)) return Text();
  }
  // The text ends at the first NUL, as the query leaves it.
  const std::string_view text(buffer.data(), std::min<std::size_t>(length, buffer.size()));
  return Text(text.substr(0, text.find('\0')));
}

Text raw_headers_of(wi::HINTERNET request) {
  return query_text([request](char* buffer, wi::DWORD* length) {
    return wi::HttpQueryInfoA(request, wi::HTTP_QUERY_RAW_HEADERS_CRLF, buffer, length, nullptr);
  });
}

// The body length the response declares, if it does.
std::optional<std::uint64_t> declared_length(wi::HINTERNET request) {
  char digits[32] = {};
  wi::DWORD length = sizeof digits;
  if (!wi::HttpQueryInfoA(request, wi::HTTP_QUERY_CONTENT_LENGTH, digits, &length, nullptr)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char* p = digits; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
  return value;
}

// Reads the whole body into one buffer, reserved up front from the declared length when that is
// within `bound`. False when a read fails (reset, time-out, too large, cancelled).
bool read_body(wi::HINTERNET request, std::optional<std::uint64_t> declared, std::uint64_t bound,
               std::vector<std::uint8_t>& body) {
  // One byte beyond the declared length leaves room for the read that finds the end.
  if (declared && *declared <= bound) body.reserve(static_cast<std::size_t>(*declared) + 1);
  for (;;) {
    if (body.capacity() == body.size())
      body.reserve(body.size() + std::max(body.size(), kReadBlock));
    const std::size_t at = body.size();
    const std::size_t room = std::min(kReadBlock, body.capacity() - at);
    body.resize(at + room);
    wi::DWORD got = 0;
    const bool ok =
        wi::InternetReadFile(request, body.data() + at, static_cast<wi::DWORD>(room), &got);
    body.resize(at + std::min<std::size_t>(got, room));
    if (!ok) return false;
    if (got == 0) return true;
  }
}

}  // namespace

Exchange exchange(const Request& request) {
  Exchange out;
  Response& response = out.response;
  const auto refuse = [&](wi::DWORD code) {
    response.error = failure(request, code);
    return out;
  };

  const int method = effective_method(request.method);
  const Text& url = request.url;
  // The URL goes into the request line and the Referer line, the cookies into the cookie line:
  // neither may end the line it goes in.
  if (has_control_byte(url) || (request.cookies && has_line_break(*request.cookies))) {
    return refuse(wi::ERROR_INVALID_PARAMETER);
  }
  const bool https = text_equal(to_lower(text_left(url, 8)), "https://");
  const Text agent = agent_of(request.headers);

  const Text& proxy = request.proxy;
  const Text proxy_list = https ? proxy : concat_text("http=", proxy);
  Handle internet(proxy.empty() ? wi::InternetOpenA(or_null(agent), wi::INTERNET_OPEN_TYPE_DIRECT,
                                                    nullptr, nullptr, 0)
                                : wi::InternetOpenA(or_null(agent), wi::INTERNET_OPEN_TYPE_PROXY,
                                                    proxy_list.c_str(), "", 0));
  if (!internet) return refuse(wi::last_error());
  // A cancel closes the internet handle, and with it whatever runs under it, from the thread
  // that asks for it; the handle's number stays invalid, so closing it again below is harmless.
  const std::stop_callback on_cancel(
      request.cancel, [handle = internet.get()] { wi::InternetCloseHandle(handle); });

  const UrlParts parts = url_parts(url);
  const Text& host = parts.host;
  const int port = parts.port;
  // The port as written, not as the wrapping conversion reads it: "4294967376" is no port 80.
  if (!parts.port_as_written || port < 1 || port > 65535) {
    return refuse(wi::ERROR_INVALID_PARAMETER);
  }
  Handle connection(wi::InternetConnectA(internet.get(), or_null(host),
                                         static_cast<std::uint16_t>(port), nullptr, nullptr,
                                         wi::INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) return refuse(wi::last_error());

  wi::DWORD flags = wi::INTERNET_FLAG_RELOAD | wi::INTERNET_FLAG_NEED_FILE;
  if (request.cookies) flags |= wi::INTERNET_FLAG_NO_COOKIES;
  if (!request.follow_redirects) flags |= wi::INTERNET_FLAG_NO_AUTO_REDIRECT;
  flags |= https ? wi::INTERNET_FLAG_SECURE : wi::INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;

  const Text& path = parts.path;
  Handle handle(wi::HttpOpenRequestA(connection.get(), kVerbs[method], path.c_str(), "HTTP/1.1",
                                     nullptr, nullptr, flags, 0));
  if (!handle) return refuse(wi::last_error());
  set_ms(handle.get(), wi::INTERNET_OPTION_CONNECT_TIMEOUT, request.connect_timeout_ms);
  set_ms(handle.get(), wi::INTERNET_OPTION_RECEIVE_TIMEOUT, request.receive_timeout_ms);
  set_ms(handle.get(), wi::INTERNET_OPTION_TOTAL_TIMEOUT, request.total_timeout_ms);
  if (request.max_body_bytes) {
    const std::uint64_t bytes = *request.max_body_bytes;
    wi::InternetSetOptionA(handle.get(), wi::INTERNET_OPTION_MAX_BODY_BYTES, &bytes, sizeof bytes);
  }
  set_path(handle.get(), wi::INTERNET_OPTION_CA_FILE, request.ca_file);
  set_path(handle.get(), wi::INTERNET_OPTION_CA_PATH, request.ca_path);
  out.opened = true;

  // The block is built where the response reports it. It goes on the wire as built when the
  // caller asked for it unchanged; a block the routine completed or normalised goes without
  // blanks at the start of its lines, which would fold a line into the one before it. The
  // cookie line is always a line of its own.
  Text& block = response.headers_sent;
  block = request.headers;
  if (request.complete_headers) block = completed_block(block, url, method);
  if (request.normalize_headers) block = normalize_header_block(block);
  Text wire =
      request.complete_headers || request.normalize_headers ? unindented_lines(block) : block;
  if (request.cookies) {
    block = with_cookie_line(block, *request.cookies);
    wire = with_cookie_line(wire, unindented_lines(*request.cookies));
  }

  const auto header_length = static_cast<wi::DWORD>(wire.size());
  const Bytes& data = request.body;
  const bool sent = method == kGet
                        ? wi::HttpSendRequestA(handle.get(), or_null(wire), header_length, "", 0)
                        : wi::HttpSendRequestA(handle.get(), or_null(wire), header_length,
                                               data.data(), static_cast<wi::DWORD>(data.size()));
  std::vector<std::uint8_t> body;
  if (!sent) {
    response.error = failure(request, wi::last_error());
  } else {
    response.raw_headers = raw_headers_of(handle.get());
    const StatusLine status = status_of(response.raw_headers);
    response.status = status.code;
    response.reason = status.reason;
    response.final_url = query_text([&handle](char* buffer, wi::DWORD* length) {
      return wi::InternetQueryOptionA(handle.get(), wi::INTERNET_OPTION_URL, buffer, length);
    });
    const std::uint64_t bound = request.max_body_bytes.value_or(wi::settings().max_body_bytes);
    // A body cut off (reset, time-out, past the bound, cancelled) is dropped, so an incomplete
    // answer never passes for a whole one.
    if (!read_body(handle.get(), method == kHead ? std::nullopt : declared_length(handle.get()),
                   bound, body)) {
      response.error = failure(request, wi::last_error());
      body = {};
    }
  }
  handle.close();
  connection.close();
  internet.close();

  response.cookies = captured_cookies(response.raw_headers);
  if (request.auto_merge && request.cookies) {
    Text held = *request.cookies;
    Text received = response.cookies;
    response.cookies = merge_cookies(held, received);
  }
  if (response.ok()) response.body = Bytes(std::move(body));
  return out;
}

Response send(const Request& request) { return exchange(request).response; }

}  // namespace safeurl
