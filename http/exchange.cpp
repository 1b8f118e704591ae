#include "exchange.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "proxy_form.h"
#include "request_block.h"
#include "response_head.h"
#include "safeurl/http/cookies.h"
#include "safeurl/http/header_block.h"
#include "safeurl/http/url.h"
#include "safeurl/platform/secrets.h"
#include "safeurl/platform/wininet/wininet.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

namespace wi = platform::wininet;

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
  void reset(wi::HINTERNET h) {
    close();
    h_ = h;
  }

 private:
  wi::HINTERNET h_;
};

// nullptr for the empty text, as the platform expects for an argument left out.
const char* or_null(const Text& t) { return t.empty() ? nullptr : t.c_str(); }

// Every code of the layer, named: a new one cannot go without its WebError (-Wswitch).
WebError error_of(wi::DWORD code) {
  switch (static_cast<wi::ErrorCode>(code)) {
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
    case wi::ERROR_NOT_ENOUGH_MEMORY:
      return WebError::kNoMemoryToSend;
    case wi::ERROR_HTTP_ANSWER_OUT_OF_MEMORY:
      return WebError::kOutOfMemory;
    case wi::ERROR_HTTP_NO_ANSWER:
      return WebError::kNoAnswer;
    case wi::ERROR_INTERNET_PROXY_NAME_NOT_RESOLVED:
      return WebError::kProxyNameNotResolved;
    case wi::ERROR_INTERNET_PROXY_CANNOT_CONNECT:
      return WebError::kProxyCannotConnect;
    case wi::ERROR_INTERNET_PROXY_REFUSED:
      return WebError::kProxyRefused;
    // The layer could not use what it was given (a URL libcurl refuses, say), or the exchange
    // used it out of turn.
    case wi::ERROR_SUCCESS:
    case wi::ERROR_INSUFFICIENT_BUFFER:
    case wi::ERROR_INVALID_HANDLE:
    case wi::ERROR_INVALID_PARAMETER:
    case wi::ERROR_HTTP_HEADER_NOT_FOUND:
    case wi::ERROR_INTERNET_INTERNAL_ERROR:
    case wi::ERROR_INTERNET_INCORRECT_HANDLE_TYPE:
    case wi::ERROR_INTERNET_INCORRECT_HANDLE_STATE:
      return WebError::kCannotOpen;
  }
  return WebError::kCannotOpen;  // no code of the layer's at all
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

// The status the proxy refused the request with; 0 when none did.
int proxy_status_of(wi::HINTERNET request) {
  char digits[16] = {};
  wi::DWORD length = sizeof digits;
  if (!wi::HttpQueryInfoA(request, wi::HTTP_QUERY_PROXY_STATUS_CODE, digits, &length, nullptr)) {
    return 0;
  }
  int value = 0;
  for (const char* p = digits; *p >= '0' && *p <= '9' && value < 1000; ++p) {
    value = value * 10 + (*p - '0');
  }
  return value;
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

// The capacity the body grows to when `size` bytes have arrived and the buffer is full: twice
// what arrived (a read block at least), or the declared length and the byte that finds the end
// when that is no more than a read block past it, so that a body sent whole takes one last
// growth to its exact size. What the response declares is only a hint: memory follows the bytes
// that came.
std::size_t grown_capacity(std::size_t size, std::optional<std::uint64_t> declared) {
  const std::size_t doubled = size + std::max(size, kReadBlock);
  if (declared && *declared >= size && *declared < doubled + kReadBlock) {
    return static_cast<std::size_t>(*declared) + 1;
  }
  return doubled;
}

// Hands the whole pages of `buffer`'s storage back to the system, its bytes no longer needed:
// the allocator may keep the storage once it is freed (past its mmap threshold, which rises
// with every large block freed), and the pages would stay resident beside the larger buffer.
// The storage itself stays the allocator's, to be freed as usual; what touches it next reads
// zeroes.
void release_pages(std::vector<std::uint8_t>& buffer) {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // From the first page boundary in the storage, whole pages only.
  const std::size_t lead = (page - reinterpret_cast<std::uintptr_t>(buffer.data()) % page) % page;
  if (buffer.capacity() <= lead) return;
  const std::size_t length = (buffer.capacity() - lead) / page * page;
  // Nothing is lost when the advice is not taken: the pages then stay until the storage goes.
  if (length > 0) static_cast<void>(::madvise(buffer.data() + lead, length, MADV_DONTNEED));
}

// Moves `body` into storage of `capacity` bytes, and gives the old storage's pages back before
// it is freed, so that a body grown by doubling peaks at about its own size.
void grow(std::vector<std::uint8_t>& body, std::size_t capacity) {
  std::vector<std::uint8_t> grown;
  grown.reserve(capacity);
  grown.assign(body.begin(), body.end());
  release_pages(body);
  body.swap(grown);
}

// Reads the whole body into one buffer that grows with what arrives. False when a read fails
// (reset, time-out, too large, cancelled); std::bad_alloc when the buffer cannot grow.
bool read_body(wi::HINTERNET request, std::optional<std::uint64_t> declared,
               std::vector<std::uint8_t>& body) {
  for (;;) {
    if (body.capacity() == body.size()) grow(body, grown_capacity(body.size(), declared));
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

// The three handles of one exchange, opened in turn and closed innermost first.
struct OpenedRequest {
  Handle internet{nullptr};
  Handle connection{nullptr};
  Handle request{nullptr};
};

// Step 1: a URL, header block or cookie text that would end a line where its own lines do not
// is refused before anything is opened.
bool refused_input(const Request& request) {
  return has_control_byte(request.url) || has_lone_line_break(request.headers) ||
         (request.cookies && has_line_break(*request.cookies));
}

// Step 2: the internet handle, direct or through the proxy list ("http=" in front of it for a
// plain-HTTP URL, so that it applies to HTTP only).
wi::HINTERNET open_internet(const Request& request, bool https) {
  const Text agent = agent_of(request.headers);
  const Text& proxy = request.proxy;
  if (proxy.empty()) {
    return wi::InternetOpenA(or_null(agent), wi::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  }
  // The proxy may carry its password: a copy made here is wiped when it goes.
  const Text proxy_list = https ? proxy : concat_text("http=", proxy);
  const platform::WipeOnExit wipe_list(https ? std::string_view() : proxy_list.view());
  return wi::InternetOpenA(or_null(agent), wi::INTERNET_OPEN_TYPE_PROXY, proxy_list.c_str(), "", 0);
}

// The request flags of the exchange.
wi::DWORD request_flags(const Request& request, bool https) {
  wi::DWORD flags = wi::INTERNET_FLAG_RELOAD | wi::INTERNET_FLAG_NEED_FILE;
  if (request.cookies) flags |= wi::INTERNET_FLAG_NO_COOKIES;
  if (!request.follow_redirects) flags |= wi::INTERNET_FLAG_NO_AUTO_REDIRECT;
  flags |= https ? wi::INTERNET_FLAG_SECURE : wi::INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;
  return flags;
}

// The request's own bounds and certificate authorities on its handle.
void apply_bounds(wi::HINTERNET handle, const Request& request) {
  set_ms(handle, wi::INTERNET_OPTION_CONNECT_TIMEOUT, request.connect_timeout_ms);
  set_ms(handle, wi::INTERNET_OPTION_RECEIVE_TIMEOUT, request.receive_timeout_ms);
  set_ms(handle, wi::INTERNET_OPTION_TOTAL_TIMEOUT, request.total_timeout_ms);
  if (request.max_body_bytes) {
    const std::uint64_t bytes = *request.max_body_bytes;
    wi::InternetSetOptionA(handle, wi::INTERNET_OPTION_MAX_BODY_BYTES, &bytes, sizeof bytes);
  }
  set_path(handle, wi::INTERNET_OPTION_CA_FILE, request.ca_file);
  set_path(handle, wi::INTERNET_OPTION_CA_PATH, request.ca_path);
}

// Steps 3 and 4: the connection to the URL's host and port, then the request on it. False with
// `error` set when one of them cannot be opened.
bool open_request(const Request& request, WebMethod method, bool https, OpenedRequest& opened,
                  WebError& error) {
  const UrlParts parts = url_parts(request.url);
  // The port as written, not as the wrapping conversion reads it: "4294967376" is no port 80.
  if (!parts.port_as_written || parts.port < 1 || parts.port > 65535) {
    error = failure(request, wi::ERROR_INVALID_PARAMETER);
    return false;
  }
  opened.connection.reset(wi::InternetConnectA(opened.internet.get(), or_null(parts.host),
                                               static_cast<std::uint16_t>(parts.port), nullptr,
                                               nullptr, wi::INTERNET_SERVICE_HTTP, 0, 0));
  if (!opened.connection) {
    error = failure(request, wi::last_error());
    return false;
  }
  opened.request.reset(wi::HttpOpenRequestA(opened.connection.get(), verb(method),
                                            parts.path.c_str(), "HTTP/1.1", nullptr, nullptr,
                                            request_flags(request, https), 0));
  if (!opened.request) {
    error = failure(request, wi::last_error());
    return false;
  }
  apply_bounds(opened.request.get(), request);
  return true;
}

// Step 5: the block as the response reports it (completed, normalised, then the cookie line),
// and as it goes on the wire: as built when the caller asked for it unchanged; a block the
// routine completed or normalised goes without blanks at the start of its lines, which would fold
// a line into the one before it. The cookie line is always a line of its own.
struct Blocks {
  Text reported;
  Text wire;
};

Blocks blocks_to_send(const Request& request, int method) {
  Blocks out;
  Text& block = out.reported;
  block = request.headers;
  if (request.complete_headers) block = completed_block(block, request.url, method);
  if (request.normalize_headers) block = normalize_header_block(block);
  out.wire =
      request.complete_headers || request.normalize_headers ? unindented_lines(block) : block;
  if (request.cookies) {
    block = with_cookie_line(block, *request.cookies);
    out.wire = with_cookie_line(out.wire, unindented_lines(*request.cookies));
  }
  return out;
}

// Step 6: sends the block, and the body unless the method is GET.
bool send_block(wi::HINTERNET handle, const Text& block, int method, const Bytes& body) {
  const auto header_length = static_cast<wi::DWORD>(block.size());
  if (method == kGet) return wi::HttpSendRequestA(handle, or_null(block), header_length, "", 0);
  return wi::HttpSendRequestA(handle, or_null(block), header_length, body.data(),
                              static_cast<wi::DWORD>(body.size()));
}

// Step 7: the response head, its status and final URL, and the whole body into `body`. A body
// cut off (reset, time-out, past the bound, cancelled) is dropped, so an incomplete answer never
// passes for a whole one.
void read_response(wi::HINTERNET handle, const Request& request, int method, Response& response,
                   std::vector<std::uint8_t>& body) {
  response.raw_headers = raw_headers_of(handle);
  const StatusLine status = status_of(response.raw_headers);
  response.status = status.code;
  response.reason = status.reason;
  response.final_url = query_text([handle](char* buffer, wi::DWORD* length) {
    return wi::InternetQueryOptionA(handle, wi::INTERNET_OPTION_URL, buffer, length);
  });
  if (!read_body(handle, method == kHead ? std::nullopt : declared_length(handle), body)) {
    response.error = failure(request, wi::last_error());
    body = {};
  }
}

// Step 8: the response's cookies, merged into the given ones with auto_merge.
void capture_cookies(const Request& request, Response& response) {
  response.cookies = captured_cookies(response.raw_headers);
  if (request.auto_merge && request.cookies) {
    Text held = *request.cookies;
    Text received = response.cookies;
    response.cookies = merge_cookies(held, received);
  }
}

// The handles were closed on the way out; what was built of the response is let go.
Exchange out_of_memory(bool sending) noexcept {
  Exchange out;
  out.response.error = sending ? WebError::kOutOfMemory : WebError::kNoMemoryToSend;
  return out;
}

// `sending` is set once the request may go out.
Exchange run_exchange(const Request& request, bool& sending) {
  Exchange out;
  Response& response = out.response;
  if (refused_input(request)) {
    response.error = failure(request, wi::ERROR_INVALID_PARAMETER);
    return out;
  }
  if (!is_one_proxy(request.proxy)) {
    response.error = WebError::kProxyForm;
    return out;
  }
  const WebMethod method = effective_method(request.method);
  const bool https = text_equal(to_lower(text_left(request.url, 8)), "https://");

  OpenedRequest opened;
  opened.internet.reset(open_internet(request, https));
  if (!opened.internet) {
    response.error = failure(request, wi::last_error());
    return out;
  }
  // A cancel closes the internet handle, and with it whatever runs under it, from the thread
  // that asks for it; the handle's number stays invalid, so closing it again below is harmless.
  const std::stop_callback on_cancel(
      request.cancel, [handle = opened.internet.get()] { wi::InternetCloseHandle(handle); });
  if (!open_request(request, method, https, opened, response.error)) return out;
  out.opened = true;

  Blocks blocks = blocks_to_send(request, method);
  response.headers_sent = std::move(blocks.reported);
  std::vector<std::uint8_t> body;
  sending = true;
  if (!send_block(opened.request.get(), blocks.wire, method, request.body)) {
    response.error = failure(request, wi::last_error());
    if (response.error == WebError::kProxyRefused) {
      response.status = proxy_status_of(opened.request.get());
    }
  } else {
    read_response(opened.request.get(), request, method, response, body);
  }
  opened.request.close();
  opened.connection.close();
  opened.internet.close();

  capture_cookies(request, response);
  if (response.ok()) response.body = Bytes(std::move(body));
  return out;
}

}  // namespace

Exchange exchange(const Request& request) {
  bool sending = false;
  try {
    return run_exchange(request, sending);
  } catch (const std::bad_alloc&) {
    return out_of_memory(sending);
  } catch (const std::length_error&) {  // a length past what a buffer can hold
    return out_of_memory(sending);
  }
}

Response send(const Request& request) { return exchange(request).response; }

}  // namespace safeurl
