#include "transfer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "cookie_store.h"
#include "safeurl/platform/encoding/ascii.h"
#include "tls_settings.h"

namespace platform::wininet {
namespace {

// The buffer between libcurl and the reader: libcurl is paused when this much is waiting and
// resumed when the reader has taken it down below the low mark.
constexpr std::size_t kHighWater = std::size_t{256} << 10;
constexpr std::size_t kLowWater = std::size_t{64} << 10;
// Bound of a response head, below libcurl's own (100 KiB a line, 300 KiB in all) so that an
// oversized head is reported as a malformed response rather than as a broken connection.
constexpr std::size_t kMaxHeadBytes = std::size_t{256} << 10;

// Names in the ".invalid" domain are guaranteed never to resolve; they fail here without a
// query leaving the machine.
bool is_invalid_domain(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (encoding::ascii_iequals(host, "invalid")) return true;
  return host.size() > 8 && encoding::ascii_iequals(host.substr(host.size() - 8), ".invalid");
}

std::string_view proxy_host(std::string_view host_port) {
  if (!host_port.empty() && host_port.front() == '[') {
    std::size_t close = host_port.find(']');
    return host_port.substr(1, close == std::string_view::npos ? 0 : close - 1);
  }
  return host_port.substr(0, host_port.rfind(':'));
}

}  // namespace

Transfer::Transfer() : capture_(kMaxHeadBytes) {
  ensure_curl_ready();
  multi_.reset(curl_multi_init());
}

Transfer::~Transfer() { detach(); }

void Transfer::prepare(RequestSetup setup) {
  setup_ = std::move(setup);
  const long total_ms = setup_.settings.total_timeout_ms;
  deadline_ =
      total_ms > 0 ? Clock::now() + std::chrono::milliseconds(total_ms) : Clock::time_point::max();
}

void Transfer::cancel() {
  // A pump that starts after this store sees the flag before it waits; one already running is
  // woken. With no pump running there is nothing to wake.
  cancelled_.store(true);
  if (multi_ && pumping_.load()) curl_multi_wakeup(multi_.get());
}

void Transfer::detach() {
  if (attached_) {
    curl_multi_remove_handle(multi_.get(), easy_.get());
    attached_ = false;
  }
}

bool Transfer::build_header_list(bool with_body, bool keep_credentials) {
  headers_.reset();
  bool has_accept = false, has_expect = false, has_type = false, has_proxy_connection = false;
  for (const std::string& line : setup_.header_lines) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;  // not a header line
    std::string_view name(line.data(), colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!keep_credentials &&
        (encoding::ascii_iequals(name, "Host") || encoding::ascii_iequals(name, "Cookie") ||
         encoding::ascii_iequals(name, "Authorization") ||
         encoding::ascii_iequals(name, "Proxy-Authorization")))
      continue;  // they belong to the first hop's origin
    has_accept |= encoding::ascii_iequals(name, "Accept");
    has_expect |= encoding::ascii_iequals(name, "Expect");
    has_type |= encoding::ascii_iequals(name, "Content-Type");
    has_proxy_connection |= encoding::ascii_iequals(name, "Proxy-Connection");
    std::string_view value = std::string_view(line).substr(colon + 1);
    bool blank = value.find_first_not_of(" \t") == std::string_view::npos;
    // libcurl drops "Name:" lines; "Name;" is its spelling of a header sent with no value.
    const bool appended = blank ? append_header(headers_, (std::string(name) + ";").c_str())
                                : append_header(headers_, line.c_str());
    if (!appended) return false;
  }
  // Headers libcurl would add of its own accord are switched off unless the caller sent them.
  if (!has_accept && !append_header(headers_, "Accept:")) return false;
  if (!has_expect && !append_header(headers_, "Expect:")) return false;
  if (!has_proxy_connection && !append_header(headers_, "Proxy-Connection:")) return false;
  if (with_body && !has_type && !append_header(headers_, "Content-Type:")) return false;
  return true;
}

bool Transfer::configure(const Hop& hop, const ProxyRoute& route) {
  // A fresh easy handle per hop: nothing of the previous hop's options carries over, while the
  // multi handle keeps its connections for reuse.
  easy_.reset(curl_easy_init());
  if (!easy_) return false;
  CURL* e = easy_.get();
  if (!build_header_list(hop.send_body, hop.keep_credentials)) return false;
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    if (ok) ok = curl_easy_setopt(e, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, hop.url.c_str());
  bool plain_proxy = !route.proxy.empty() && !route.tunnel;
  const std::optional<std::string>& target = plain_proxy ? hop.proxy_target : hop.target;
  if (target) set(CURLOPT_REQUEST_TARGET, target->c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_HTTP_TRANSFER_DECODING, 1L);
  set(CURLOPT_NOSIGNAL, 1L);

  // An empty proxy string means "no proxy" and also keeps libcurl from reading the proxy
  // environment variables; the empty no-proxy list keeps it from reading no_proxy.
  std::string proxy = route.proxy.empty() ? std::string() : "http://" + route.proxy;
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  set(CURLOPT_HTTPPROXYTUNNEL, route.tunnel ? 1L : 0L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  if (setup_.agent) set(CURLOPT_USERAGENT, setup_.agent->c_str());
  set(CURLOPT_HTTPHEADER, headers_.get());

  // libcurl cannot send a body with its own HEAD requests, so a HEAD with a body goes as a
  // custom verb; the body of its response then ends with the head (see read() and on_body()).
  head_only_ = hop.verb == "HEAD";
  if (hop.send_body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(setup_.body.size()));
    set(CURLOPT_POSTFIELDS, setup_.body.data());
    if (hop.verb != "POST") set(CURLOPT_CUSTOMREQUEST, hop.verb.c_str());
  } else if (head_only_) {
    set(CURLOPT_NOBODY, 1L);  // the response has no body to wait for
  } else {
    set(CURLOPT_HTTPGET, 1L);
    if (hop.verb != "GET") set(CURLOPT_CUSTOMREQUEST, hop.verb.c_str());
  }
  if (ok && setup_.use_cookie_store) ok = join_cookie_store(e);
  if (ok) ok = apply_connection_settings(e, setup_.settings);

  set(CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_XFERINFOFUNCTION, &Transfer::progress_callback);
  set(CURLOPT_XFERINFODATA, this);
  set(CURLOPT_NOPROGRESS, 0L);
  return ok;
}

DWORD Transfer::end_code(PumpEnd end) {
  detach();
  return failure_ = end == PumpEnd::kCancelled ? ERROR_INTERNET_OPERATION_CANCELLED
                                               : ERROR_INTERNET_TIMEOUT;
}

DWORD Transfer::send(const Hop& hop, const ProxyRoute& route) {
  detach();
  url_ = hop.url.substr(0, hop.url.find('#'));  // a Location's fragment is never sent
  content_length_.reset();
  capture_.clear();
  header_overflow_ = false;
  buffer_.clear();
  head_ = 0;
  body_total_ = 0;
  paused_ = false;
  too_large_ = false;
  done_ = false;
  result_ = CURLE_OK;
  failure_ = ERROR_SUCCESS;
  uploaded_ = 0;
  connected_ = false;
  last_activity_ = Clock::now();

  if (!valid()) return failure_ = ERROR_INTERNET_INTERNAL_ERROR;
  if (cancelled_.load()) return failure_ = ERROR_INTERNET_OPERATION_CANCELLED;
  if (is_invalid_domain(route.proxy.empty() ? std::string_view(hop.host) : proxy_host(route.proxy)))
    return failure_ = ERROR_INTERNET_NAME_NOT_RESOLVED;
  if (!configure(hop, route)) return failure_ = ERROR_INTERNET_INTERNAL_ERROR;
  if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK)
    return failure_ = ERROR_INTERNET_INTERNAL_ERROR;
  attached_ = true;

  PumpEnd end = pump([this] { return capture_.complete(); });
  if (end == PumpEnd::kTimedOut || end == PumpEnd::kCancelled) return end_code(end);
  if (capture_.complete()) return ERROR_SUCCESS;
  detach();
  if (header_overflow_ || result_ == CURLE_OK) return failure_ = ERROR_HTTP_INVALID_SERVER_RESPONSE;
  return failure_ = error_for(result_);
}

std::optional<std::string> Transfer::redirect_url() const {
  char* url = nullptr;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &url) != CURLE_OK || url == nullptr)
    return std::nullopt;
  return std::string(url);
}

DWORD Transfer::read(char* out, std::size_t size, std::size_t* got) {
  *got = 0;
  if (size == 0 || head_only_) return ERROR_SUCCESS;  // a HEAD response ends with its head
  if (available() == 0 && !done_ && !too_large_ && failure_ == ERROR_SUCCESS && attached_) {
    resume();
    if (available() == 0 && !done_) {
      PumpEnd end = pump([this] { return available() > 0 || too_large_; });
      if (end == PumpEnd::kTimedOut || end == PumpEnd::kCancelled) end_code(end);
    }
  }
  if (available() > 0) {
    std::size_t n = std::min(size, available());
    std::memcpy(out, buffer_.data() + head_, n);
    head_ += n;
    *got = n;
    if (head_ == buffer_.size()) {
      buffer_.clear();
      head_ = 0;
    }
    if (paused_ && available() < kLowWater) resume();
    return ERROR_SUCCESS;
  }
  if (too_large_) return ERROR_INTERNET_RESPONSE_TOO_LARGE;
  if (failure_ != ERROR_SUCCESS) return failure_;
  if (done_) return error_for(result_);
  return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
}

void Transfer::resume() {
  if (!paused_) return;
  paused_ = false;
  curl_easy_pause(easy_.get(), CURLPAUSE_CONT);  // may hand over the held-back data at once
}

template <class Ready>
Transfer::PumpEnd Transfer::pump(Ready ready) {
  const Clock::time_point wait_start = Clock::now();
  const long timeout_ms = setup_.settings.receive_timeout_ms;  // 0 or less: no limit
  struct Pumping {
    std::atomic<bool>& flag;
    explicit Pumping(std::atomic<bool>& f) : flag(f) { flag.store(true); }
    ~Pumping() { flag.store(false); }
  } pumping(pumping_);
  for (;;) {
    if (cancelled_.load()) return PumpEnd::kCancelled;
    int running = 0;
    CURLMcode code = curl_multi_perform(multi_.get(), &running);
    if (code != CURLM_OK) {
      done_ = true;
      result_ = CURLE_OUT_OF_MEMORY;
    }
    collect_messages();
    if (ready()) return PumpEnd::kReady;
    if (done_) return PumpEnd::kDone;

    Clock::time_point now = Clock::now();
    if (now >= deadline_) return PumpEnd::kTimedOut;
    if (!connected_) {
      curl_off_t pretransfer = 0;
      if (curl_easy_getinfo(easy_.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK &&
          pretransfer > 0) {
        connected_ = true;
        connected_at_ = now;
      }
    }
    long wait_ms = 1000;
    if (connected_ && timeout_ms > 0) {
      Clock::time_point from = std::max({last_activity_, wait_start, connected_at_});
      auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
      if (idle >= timeout_ms) return PumpEnd::kTimedOut;
      wait_ms = std::min<long>(wait_ms, timeout_ms - static_cast<long>(idle));
    }
    if (deadline_ != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count();
      wait_ms = std::clamp<long>(static_cast<long>(left) + 1, 1, wait_ms);
    }
    curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
}

void Transfer::collect_messages() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
      done_ = true;
      result_ = message->data.result;
    }
  }
}

std::size_t Transfer::header_callback(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->on_header(data, size * count);
}

std::size_t Transfer::write_callback(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->on_body(data, size * count);
}

int Transfer::progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* transfer = static_cast<Transfer*>(self);
  if (ulnow != transfer->uploaded_) {
    transfer->uploaded_ = ulnow;
    transfer->last_activity_ = Clock::now();
  }
  return 0;
}

std::size_t Transfer::on_header(const char* data, std::size_t size) {
  last_activity_ = Clock::now();
  bool was_complete = capture_.complete();
  if (!capture_.add_line(std::string_view(data, size))) {
    header_overflow_ = true;
    return 0;
  }
  if (!was_complete && capture_.complete() && !head_only_) {
    // A declared length over the bound fails the first read without fetching anything.
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      content_length_ = static_cast<std::uint64_t>(length);
      if (*content_length_ > setup_.settings.max_body_bytes) too_large_ = true;
    }
  }
  return size;
}

std::size_t Transfer::on_body(const char* data, std::size_t size) {
  last_activity_ = Clock::now();
  if (head_only_) return size;  // whatever follows a HEAD response's head is not its body
  if (too_large_) return 0;     // ends the transfer
  if (available() >= kHighWater) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (head_ > 0 && head_ * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  std::uint64_t limit = setup_.settings.max_body_bytes;
  std::size_t take = size;
  if (body_total_ + size > limit) {
    take = static_cast<std::size_t>(limit - body_total_);
    too_large_ = true;
  }
  buffer_.insert(buffer_.end(), data, data + take);
  body_total_ += take;
  return too_large_ ? 0 : size;
}

}  // namespace platform::wininet
