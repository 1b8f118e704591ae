// The operations of wininet.h, on top of the handle table and the transfer.
#include "safeurl/platform/wininet/wininet.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "handles.h"
#include "redirects.h"
#include "safeurl/platform/encoding/ascii.h"
#include "transfer.h"

namespace platform::wininet {
namespace {

// Implements a chain of handles in which a request holds its connection and a connection holds its
// session, so settings made at the top are still reachable when a request is sent. Opening calls
// check their input and register objects; sending runs the transfer hop by hop and marks the
// request as responded, which reading and querying require. Work on a request's state is done
// under that request's lock. The outcome of each operation is kept here per thread, so last_error
// must be asked on the thread that made the call, before its next one.
thread_local DWORD t_last_error = ERROR_SUCCESS;

// Returns false so that a bool operation can record the code and leave in one statement;
// operations that return a handle write "fail(code), nullptr" instead.
bool fail(DWORD code) {
  t_last_error = code;
  return false;
}
bool succeed() {
  t_last_error = ERROR_SUCCESS;
  return true;
}

// Nothing ties T to `kind` at compile time, so a caller must pass the pair that belongs together:
// the static cast relies on the kind check alone. An unknown handle and one of another kind both
// give null. The returned pointer keeps the object alive for the whole call, even if the handle is
// closed meanwhile.
template <class T>
std::shared_ptr<T> object_of(HINTERNET handle, HandleKind kind) {
  std::shared_ptr<HandleObject> object = find_handle(handle);
  if (!object || object->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(std::move(object));
}

// Copies `text` and a NUL into `buffer` when they fit in *buffer_length bytes; otherwise reports
// the size needed, NUL included, with ERROR_INSUFFICIENT_BUFFER.
bool copy_out(const std::string& text, void* buffer, DWORD* buffer_length) {
  // A null buffer asks for the size, whatever length came with it. `buffer_length` itself must not
  // be null, which the callers check first.
  if (buffer == nullptr || text.size() + 1 > *buffer_length) {
    *buffer_length = static_cast<DWORD>(text.size() + 1);
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  // The length reported on success leaves the NUL out, unlike the one reported on refusal: for
  // "1234" a buffer of 4 is refused with 5, and a buffer of 5 is filled and reports 4.
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *buffer_length = static_cast<DWORD>(text.size());
  return succeed();
}

bool has_control_or_space(std::string_view text) {
  return std::ranges::any_of(text,
                             [](char c) { return c == ' ' || encoding::ascii_is_control(c); });
}

// The caller's block as lines: split at "\r\n" (a lone "\r" or "\n" ends a line too, so no
// line can smuggle a line break onto the wire); empty lines and lines holding NUL are dropped.
std::vector<std::string> split_lines(std::string_view block) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // `pos` may equal the size, which gives one last empty line that is dropped; an empty block
  // therefore yields no lines. When no break is left, `end` becomes the size and `pos` goes one
  // past it, which ends the loop.
  while (pos <= block.size()) {
    std::size_t end = block.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(pos, end - pos);
    if (!line.empty() && line.find('\0') == std::string_view::npos) lines.emplace_back(line);
    // Steps over the "\n" of a "\r\n" pair so that the pair counts as one break. In "a\r\nb" the
    // break is found at 1, `end` moves to 2, and the next line starts at 3.
    if (end < block.size() && block[end] == '\r' && end + 1 < block.size() &&
        block[end + 1] == '\n')
      ++end;
    pos = end + 1;
  }
  return lines;
}

// Needs a non-empty request object, since it looks at the first character; HttpOpenRequestA
// ensures that by turning an empty target into "/".
Hop first_hop(const RequestObject& request, bool has_body) {
  const ConnectionObject& connection = *request.connection;
  Hop hop;
  hop.https = (request.flags & INTERNET_FLAG_SECURE) != 0;
  std::uint16_t default_port = hop.https ? 443 : 80;
  std::uint16_t port = connection.port != 0 ? connection.port : default_port;
  bool ipv6 = connection.server.find(':') != std::string::npos;
  std::string origin = hop.https ? "https://" : "http://";
  if (ipv6) origin.push_back('[');
  origin.append(connection.server);
  if (ipv6) origin.push_back(']');
  if (port != default_port) {
    origin.push_back(':');
    origin.append(std::to_string(port));
  }
  hop.host = connection.server;
  hop.port = port;
  // The object is the request target as given, never re-encoded. It also goes in the URL
  // libcurl connects by, so cookie paths match it; a target that is not a path ("*") is sent as
  // it is in both forms.
  hop.target = request.object;
  if (request.object.front() == '/') {
    hop.url = origin + request.object;
    hop.proxy_target = hop.url;
  } else {
    hop.url = origin + "/";
    hop.proxy_target = request.object;
  }
  hop.verb = request.verb;
  // POST and PUT send a body even when it is empty; other verbs send one only when the caller gave
  // bytes. The comparison is case-sensitive and the verb is stored as typed, so "post" without
  // bytes does not count.
  hop.send_body = has_body || request.verb == "POST" || request.verb == "PUT";
  return hop;
}

}  // namespace

DWORD last_error() { return t_last_error; }

bool start_transfer_thread() {
  if (const DWORD code = Transfer::ready(); code != ERROR_SUCCESS) return fail(code);
  return succeed();
}

HINTERNET InternetOpenA(const char* agent, DWORD access_type, const char* proxy,
                        const char* proxy_bypass, DWORD /*flags*/) {
  auto internet = std::make_shared<InternetObject>();
  if (agent != nullptr && *agent != '\0') {
    for (const char* p = agent; *p != '\0'; ++p) {
      // Tab is the one control character let through; a line break in the agent text is refused
      // here, before any request can use it.
      if (*p != '\t' && encoding::ascii_is_control(*p))
        return fail(ERROR_INVALID_PARAMETER), nullptr;
    }
    internet->agent = agent;
  }
  if (access_type == INTERNET_OPEN_TYPE_PROXY) {
    // A proxy session needs a list that parses; it does not fall back to a direct connection. With
    // the direct access type, both `proxy` and `proxy_bypass` are ignored.
    if (proxy == nullptr || *proxy == '\0') return fail(ERROR_INVALID_PARAMETER), nullptr;
    std::optional<ProxyList> list = parse_proxy_list(proxy);
    if (!list) return fail(ERROR_INVALID_PARAMETER), nullptr;
    internet->proxies = std::move(*list);
    if (proxy_bypass != nullptr) internet->bypass = BypassList(proxy_bypass);
  } else if (access_type != INTERNET_OPEN_TYPE_DIRECT) {
    return fail(ERROR_INVALID_PARAMETER), nullptr;
  }
  HINTERNET handle = register_handle(std::move(internet), nullptr);
  if (handle == nullptr) return fail(ERROR_INTERNET_INTERNAL_ERROR), nullptr;
  succeed();
  return handle;
}

HINTERNET InternetConnectA(HINTERNET internet, const char* server, std::uint16_t port,
                           const char* user, const char* password, DWORD service, DWORD /*flags*/,
                           std::uintptr_t /*context*/) {
  auto parent = object_of<InternetObject>(internet, HandleKind::kInternet);
  if (!parent) return fail(ERROR_INVALID_HANDLE), nullptr;
  // Credentials are refused rather than ignored, and even an empty string counts as one, so
  // callers must pass null for both.
  if (server == nullptr || user != nullptr || password != nullptr ||
      service != INTERNET_SERVICE_HTTP)
    return fail(ERROR_INVALID_PARAMETER), nullptr;
  std::string_view name = server;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  // These characters would end or reshape the host part once first_hop pastes the name into a URL.
  // The check runs after the outer brackets are removed, so "[::1]" passes as "::1" but a stray
  // bracket does not.
  if (name.empty() || has_control_or_space(name) ||
      name.find_first_of("/?#@[]\\") != std::string_view::npos)
    return fail(ERROR_INVALID_PARAMETER), nullptr;
  auto connection = std::make_shared<ConnectionObject>();
  connection->internet = std::move(parent);
  connection->server = std::string(name);
  connection->port = port;
  HINTERNET handle = register_handle(std::move(connection), internet);
  if (handle == nullptr) return fail(ERROR_INVALID_HANDLE), nullptr;
  succeed();
  return handle;
}

HINTERNET HttpOpenRequestA(HINTERNET connect, const char* verb, const char* object,
                           const char* version, const char* /*referrer*/,
                           const char** /*accept_types*/, DWORD flags, std::uintptr_t /*context*/) {
  auto parent = object_of<ConnectionObject>(connect, HandleKind::kConnection);
  if (!parent) return fail(ERROR_INVALID_HANDLE), nullptr;
  std::string method = verb != nullptr && *verb != '\0' ? verb : "GET";
  // A space would split the request line into the wrong parts, so the verb must be a single word.
  if (has_control_or_space(method)) return fail(ERROR_INVALID_PARAMETER), nullptr;
  if (version != nullptr && std::strcmp(version, "HTTP/1.1") != 0)
    return fail(ERROR_INVALID_PARAMETER), nullptr;
  std::string_view typed = object != nullptr ? object : "";
  // A control character would break the request line.
  if (std::ranges::any_of(typed, encoding::ascii_is_control))
    return fail(ERROR_INVALID_PARAMETER), nullptr;
  // Without a "#", find gives npos and the whole text is kept. "/a b#c" becomes "/a%20b", and
  // "#top" alone becomes empty and then "/". Existing percent escapes pass through untouched, so
  // "%20" is not encoded twice.
  typed = typed.substr(0, typed.find('#'));  // the fragment stays with the client
  std::string target;
  for (char c : typed) {
    if (c == ' ') {
      target += "%20";
    } else {
      target += c;
    }
  }
  if (target.empty()) target.push_back('/');
  auto request = std::make_shared<RequestObject>();
  request->connection = std::move(parent);
  request->verb = std::move(method);
  request->object = std::move(target);
  request->flags = flags;
  HINTERNET handle = register_handle(std::move(request), connect);
  if (handle == nullptr) return fail(ERROR_INVALID_HANDLE), nullptr;
  succeed();
  return handle;
}

bool HttpSendRequestA(HINTERNET handle, const char* headers, DWORD headers_length,
                      const void* optional, DWORD optional_length) {
  auto request = object_of<RequestObject>(handle, HandleKind::kRequest);
  if (!request) return fail(ERROR_INVALID_HANDLE);
  if (headers == nullptr && headers_length != 0) return fail(ERROR_INVALID_PARAMETER);
  if (optional == nullptr && optional_length != 0) return fail(ERROR_INVALID_PARAMETER);
  std::size_t block_length = headers_length == 0xFFFFFFFFu ? std::strlen(headers) : headers_length;

  std::lock_guard guard(request->lock);
  request->responded = false;
  // Before the body is copied: a copy the transfer never takes is not wiped.
  if (const DWORD code = Transfer::ready(); code != ERROR_SUCCESS) return fail(code);
  const InternetObject& internet = *request->connection->internet;
  RequestSetup setup;
  if (headers != nullptr) setup.header_lines = split_lines({headers, block_length});
  setup.agent = internet.agent;
  if (optional_length != 0) setup.body.assign(static_cast<const char*>(optional), optional_length);
  setup.use_cookie_store = (request->flags & INTERNET_FLAG_NO_COOKIES) == 0;
  setup.settings = effective_settings(*request);

  Transfer& transfer = *request->transfer;
  transfer.start_deadline(std::move(setup));

  Hop hop = first_hop(*request, optional_length != 0);
  const Hop first = hop;
  const bool follow = (request->flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
  const bool follow_to_https = (request->flags & INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS) != 0;
  for (int redirects = 0;; ++redirects) {
    ProxyRoute route = choose_route(internet.proxies, internet.bypass, hop.https, hop.host);
    DWORD code = transfer.send(hop, route);
    if (code != ERROR_SUCCESS) return fail(code);
    if (!follow) break;
    std::optional<std::string> location = transfer.redirect_url();
    std::optional<Hop> next =
        next_hop(transfer.status(), location ? location->c_str() : nullptr, hop, follow_to_https);
    if (!next) break;
    if (redirects == kMaxRedirects) return fail(ERROR_HTTP_REDIRECT_FAILED);
    hop = std::move(*next);
    hop.keep_credentials = same_origin(hop, first);
  }
  request->responded = true;
  return succeed();
}

bool InternetReadFile(HINTERNET handle, void* buffer, DWORD to_read, DWORD* read) {
  // Zeroed before any check, so a caller that looks only at the count sees 0 on every failure.
  if (read != nullptr) *read = 0;
  auto request = object_of<RequestObject>(handle, HandleKind::kRequest);
  if (!request) return fail(ERROR_INVALID_HANDLE);
  if (read == nullptr || (buffer == nullptr && to_read != 0)) return fail(ERROR_INVALID_PARAMETER);
  std::lock_guard guard(request->lock);
  if (!request->responded) return fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  std::size_t got = 0;
  DWORD code = request->transfer->read(static_cast<char*>(buffer), to_read, &got);
  if (code != ERROR_SUCCESS) return fail(code);
  *read = static_cast<DWORD>(got);
  return succeed();
}

bool HttpQueryInfoA(HINTERNET handle, DWORD info_level, void* buffer, DWORD* buffer_length,
                    DWORD* /*index*/) {
  auto request = object_of<RequestObject>(handle, HandleKind::kRequest);
  if (!request) return fail(ERROR_INVALID_HANDLE);
  if ((info_level != HTTP_QUERY_RAW_HEADERS_CRLF && info_level != HTTP_QUERY_CONTENT_LENGTH &&
       info_level != HTTP_QUERY_PROXY_STATUS_CODE) ||
      buffer_length == nullptr)
    return fail(ERROR_INVALID_PARAMETER);
  std::lock_guard guard(request->lock);
  if (info_level == HTTP_QUERY_PROXY_STATUS_CODE) {
    const int status = request->transfer->proxy_status();
    if (status == 0) return fail(ERROR_HTTP_HEADER_NOT_FOUND);
    return copy_out(std::to_string(status), buffer, buffer_length);
  }
  if (!request->responded) return fail(ERROR_HTTP_HEADER_NOT_FOUND);
  if (info_level == HTTP_QUERY_RAW_HEADERS_CRLF)
    return copy_out(request->transfer->raw_headers(), buffer, buffer_length);
  std::optional<std::uint64_t> length = request->transfer->content_length();
  if (!length) return fail(ERROR_HTTP_HEADER_NOT_FOUND);
  return copy_out(std::to_string(*length), buffer, buffer_length);
}

bool InternetSetOptionA(HINTERNET handle, DWORD option, const void* buffer, DWORD length) {
  // Looks the handle up directly instead of through object_of, so that a live handle of another
  // kind gets its own error code, apart from an unknown handle.
  std::shared_ptr<HandleObject> object = find_handle(handle);
  if (!object) return fail(ERROR_INVALID_HANDLE);
  if (object->kind != HandleKind::kRequest) return fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  auto& request = static_cast<RequestObject&>(*object);
  if (buffer == nullptr) return fail(ERROR_INVALID_PARAMETER);
  if (option == INTERNET_OPTION_MAX_BODY_BYTES) {
    if (length != sizeof(std::uint64_t)) return fail(ERROR_INVALID_PARAMETER);
    std::uint64_t bytes = 0;
    // Copied bytewise because the caller's buffer need not be aligned for a 64-bit integer; the
    // exact size was checked just before.
    std::memcpy(&bytes, buffer, sizeof bytes);
    std::lock_guard guard(request.lock);
    request.bounds.max_body_bytes = bytes;
    return succeed();
  }
  if (option == INTERNET_OPTION_CA_FILE || option == INTERNET_OPTION_CA_PATH) {
    std::string path(static_cast<const char*>(buffer), length);  // made before the lock
    // `length` must count the path's characters without a terminator: a NUL counted in at the end
    // is refused like one in the middle.
    if (path.find('\0') != std::string::npos) return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard guard(request.lock);
    (option == INTERNET_OPTION_CA_FILE ? request.bounds.ca_file : request.bounds.ca_path) =
        std::move(path);
    return succeed();
  }
  // A pointer to member lets the three time-outs share one size check, copy and locked store; an
  // unknown option leaves before any of these.
  std::optional<long> RequestBounds::*field = nullptr;
  if (option == INTERNET_OPTION_CONNECT_TIMEOUT) {
    field = &RequestBounds::connect_timeout_ms;
  } else if (option == INTERNET_OPTION_RECEIVE_TIMEOUT) {
    field = &RequestBounds::receive_timeout_ms;
  } else if (option == INTERNET_OPTION_TOTAL_TIMEOUT) {
    field = &RequestBounds::total_timeout_ms;
  } else {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (length != sizeof(DWORD)) return fail(ERROR_INVALID_PARAMETER);
  DWORD ms = 0;
  std::memcpy(&ms, buffer, sizeof ms);
  std::lock_guard guard(request.lock);
  request.bounds.*field = static_cast<long>(ms);
  return succeed();
}

bool InternetQueryOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD* buffer_length) {
  auto request = object_of<RequestObject>(handle, HandleKind::kRequest);
  if (!request) return fail(ERROR_INVALID_HANDLE);
  if (option != INTERNET_OPTION_URL || buffer_length == nullptr)
    return fail(ERROR_INVALID_PARAMETER);
  std::lock_guard guard(request->lock);
  // Until a send has succeeded there is no URL to report, even though the request was opened with
  // a target.
  if (!request->responded) return fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  return copy_out(request->transfer->url(), buffer, buffer_length);
}

bool InternetCloseHandle(HINTERNET handle) {
  // Closing a null handle counts as success, so callers can close the result of a failed open
  // without testing it.
  if (handle == nullptr) return succeed();
  if (!close_handle(handle)) return fail(ERROR_INVALID_HANDLE);
  return succeed();
}

}  // namespace platform::wininet
