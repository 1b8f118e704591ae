#include "safeurl/http/web_request.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "safeurl/http/cookies.h"
#include "safeurl/http/header_block.h"
#include "safeurl/http/url.h"
#include "safeurl/platform/wininet/wininet.h"
#include "safeurl/text/byte_ops.h"
#include "safeurl/text/extract.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

namespace wi = platform::wininet;

constexpr const char* kVerbs[] = {"GET",     "POST",   "HEAD",  "PUT",
                                  "OPTIONS", "DELETE", "TRACE", "CONNECT"};
constexpr wi::DWORD kReadBlock = 1024;
constexpr wi::DWORD kHeaderBuffer = 5000;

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

// The response body, gathered in chunks while it arrives and joined once at the end. Each
// chunk is released as soon as it has been joined, so the memory held peaks near twice the body
// (a buffer that doubles as it grows comes near three times), and every byte is copied twice.
class BodyBuffer {
 public:
  void append(const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
      if (chunks_.empty() || last_used_ == last_size_) {
        last_size_ = chunks_.empty() ? kFirstChunk : std::min(last_size_ * 2, kMaxChunk);
        chunks_.push_back(std::make_unique<std::uint8_t[]>(last_size_));
        sizes_.push_back(0);
        last_used_ = 0;
      }
      const std::size_t take = std::min(n, last_size_ - last_used_);
      std::memcpy(chunks_.back().get() + last_used_, data, take);
      last_used_ += take;
      sizes_.back() = last_used_;
      total_ += take;
      data += take;
      n -= take;
    }
  }

  // The whole body; the buffer is empty afterwards.
  std::vector<std::uint8_t> take() {
    std::vector<std::uint8_t> out;
    out.reserve(total_);
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
      out.insert(out.end(), chunks_[i].get(), chunks_[i].get() + sizes_[i]);
      chunks_[i].reset();
    }
    chunks_.clear();
    sizes_.clear();
    total_ = last_size_ = last_used_ = 0;
    return out;
  }

 private:
  static constexpr std::size_t kFirstChunk = std::size_t{4} << 10;
  static constexpr std::size_t kMaxChunk = std::size_t{1} << 20;
  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
  std::vector<std::size_t> sizes_;
  std::size_t total_ = 0;
  std::size_t last_size_ = 0;
  std::size_t last_used_ = 0;
};

// nullptr for the empty text, as the platform expects for an argument left out.
const char* or_null(const Text& t) { return t.empty() ? nullptr : t.c_str(); }

// A header block grows by lines: the empty block becomes its first line, further lines follow
// a "\r\n".
void append_line(Text& block, const Text& line) {
  block = block.empty() ? concat_text(line) : concat_text(block, "\r\n", line);
}

bool has_header(const Text& block, const char* name_with_colon) {
  return find_text(block, name_with_colon, 1, true) != -1;
}

Text user_agent(const Text& headers) {
  if (!has_header(headers, "User-Agent:")) return kDefaultUserAgent;
  Text agent = trim_text(text_between(concat_text(headers, "\r\n"), "User-Agent:", "\r\n"));
  if (agent.empty()) agent = header_value(headers);
  return agent;
}

void complete(Text& headers, const Text& url, int method) {
  if (headers.empty()) headers = "Accept: */*";
  if (!has_header(headers, "Accept:")) append_line(headers, "Accept: */*");
  if (!has_header(headers, "Referer:")) append_line(headers, concat_text("Referer: ", url));
  if (!has_header(headers, "Accept-Language:")) append_line(headers, "Accept-Language: zh-cn");
  if (method == kPost && !has_header(headers, "Content-Type:")) {
    append_line(headers, "Content-Type: application/x-www-form-urlencoded");
  }
}

// The raw response headers, asking again with the size the platform reports when they do not
// fit the first buffer. Empty when there is no response.
Text raw_headers(wi::HINTERNET request) {
  std::vector<char> buffer(kHeaderBuffer, ' ');
  wi::DWORD length = kHeaderBuffer;
  if (!wi::HttpQueryInfoA(request, wi::HTTP_QUERY_RAW_HEADERS_CRLF, buffer.data(), &length,
                          nullptr)) {
    if (wi::last_error() != wi::ERROR_INSUFFICIENT_BUFFER || length <= buffer.size()) {
      return Text();
    }
    buffer.assign(length, ' ');
    if (!wi::HttpQueryInfoA(request, wi::HTTP_QUERY_RAW_HEADERS_CRLF, buffer.data(), &length,
                            nullptr)) {
      return Text();
    }
  }
  // The text ends at the first NUL, as the query leaves it.
  const std::string_view text(buffer.data(), std::min<std::size_t>(length, buffer.size()));
  return Text(text.substr(0, text.find('\0')));
}

// The value of every "Set-Cookie: " line up to its first ";", joined by "; ".
Text captured_cookies(const Text& raw) {
  std::string out;
  const TextArray lines = split_text(raw, "\r\n");
  for (const Text& line : lines.items()) {
    if (!text_equal(text_before(line, ": "), "Set-Cookie")) continue;
    const Text value = find_text(line, ";") != -1
                           ? trim_text(text_between(line, "Set-Cookie:", ";"))
                           : trim_text(replace_text(line, "Set-Cookie:"));
    out.append(value.view());
    out.append("; ");
  }
  if (out.size() >= 2) out.resize(out.size() - 2);
  return out.empty() ? Text() : Text(out);
}

}  // namespace

Bytes web_request(const Text& url, int method, const Text& body, Text* cookies, Text* cookies_out,
                  Text* headers, Text* headers_out, bool no_redirect, Bytes* body_bytes,
                  const Text& proxy, std::optional<bool> auto_merge,
                  std::optional<bool> complete_headers, std::optional<bool> normalize_headers) {
  // Arguments not given are worked on as locals, so every step runs the same way.
  Text local_headers, local_headers_out, local_cookies_out;
  Bytes local_body_bytes;
  Text& hdr = headers ? *headers : local_headers;
  Text& hdr_out = headers_out ? *headers_out : local_headers_out;
  Text& cookie_out = cookies_out ? *cookies_out : local_cookies_out;
  Bytes& data = body_bytes ? *body_bytes : local_body_bytes;
  const bool cookies_given = cookies != nullptr;
  const Text cookie_text = cookies_given ? *cookies : Text();

  const bool merge = auto_merge.value_or(true);
  const bool fill_in = complete_headers.value_or(true);
  const bool normalize = normalize_headers.value_or(true);
  if (method < kGet || method > kConnect) method = kGet;
  const bool https = text_equal(to_lower(text_left(url, 8)), "https://");
  const Text agent = user_agent(hdr);

  const Text proxy_list = https ? proxy : concat_text("http=", proxy);
  Handle internet(proxy.empty() ? wi::InternetOpenA(or_null(agent), wi::INTERNET_OPEN_TYPE_DIRECT,
                                                    nullptr, nullptr, 0)
                                : wi::InternetOpenA(or_null(agent), wi::INTERNET_OPEN_TYPE_PROXY,
                                                    proxy_list.c_str(), "", 0));
  if (!internet) return Bytes();

  const Text host = url_host(url);
  const int port = url_port(url);
  Handle connection(wi::InternetConnectA(internet.get(), or_null(host),
                                         static_cast<std::uint16_t>(port), nullptr, nullptr,
                                         wi::INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) return Bytes();

  wi::DWORD flags = wi::INTERNET_FLAG_RELOAD | wi::INTERNET_FLAG_NEED_FILE;
  if (cookies_given) flags |= wi::INTERNET_FLAG_NO_COOKIES;
  if (no_redirect) flags |= wi::INTERNET_FLAG_NO_AUTO_REDIRECT;
  flags |= https ? wi::INTERNET_FLAG_SECURE : wi::INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;

  const Text path = url_path(url);
  Handle request(wi::HttpOpenRequestA(connection.get(), kVerbs[method], path.c_str(), "HTTP/1.1",
                                      nullptr, nullptr, flags, 0));
  if (!request) return Bytes();

  if (fill_in) complete(hdr, url, method);
  if (normalize) hdr = normalize_header_block(hdr);
  if (!cookie_text.empty()) {
    append_line(hdr, find_text(cookie_text, "Cookie:") != -1
                         ? cookie_text
                         : concat_text("Cookie: ", cookie_text));
  }

  const auto header_length = static_cast<wi::DWORD>(hdr.size());
  if (method == kGet) {
    wi::HttpSendRequestA(request.get(), or_null(hdr), header_length, "", 0);
  } else {
    if (data.empty()) data = to_bytes(body);
    wi::HttpSendRequestA(request.get(), or_null(hdr), header_length, data.data(),
                         static_cast<wi::DWORD>(data.size()));
  }

  BodyBuffer response;
  std::vector<std::uint8_t> block(kReadBlock, 0);
  wi::DWORD read = 0;
  // A read that fails (reset, time-out, a body past the layer's size bound) leaves the body
  // incomplete: it is dropped, so a cut-off answer never passes for a whole one.
  bool complete = true;
  do {
    complete = wi::InternetReadFile(request.get(), block.data(), kReadBlock, &read);
    response.append(block.data(), std::min(read, kReadBlock));
  } while (read != 0);

  hdr_out = raw_headers(request.get());

  request.close();
  connection.close();
  internet.close();

  cookie_out = captured_cookies(hdr_out);
  if (merge && cookies_given) {
    Text received = cookie_out;
    cookie_out = merge_cookies(*cookies, received);
  }
  if (!complete) return Bytes();
  return Bytes(response.take());
}

}  // namespace safeurl
