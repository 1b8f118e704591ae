// One request's transfer: its stream of callbacks, the wait for its head, and its body reads.
#include "transfer.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "body_buffer.h"
#include "cookie_store.h"
#include "curl_errors.h"
#include "curl_handles.h"
#include "hop_options.h"
#include "kept_connection.h"
#include "raw_headers.h"
#include "safeurl/platform/encoding/ascii.h"
#include "safeurl/platform/secrets.h"
#include "shared_multi.h"
#include "tls_settings.h"

namespace platform::wininet {
namespace {

// The buffer between libcurl and the reader: libcurl is paused when this much is waiting and
// resumed when the reader has taken it down below the low mark.
constexpr std::size_t kHighWater = std::size_t{256} << 10;
constexpr std::size_t kLowWater = std::size_t{64} << 10;
// Bound of a response head, below libcurl's own (100 KiB a line, 300 KiB in all) so that an
// oversized head is reported as such rather than as a broken connection.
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

// What a requesting thread waits on; shared by the transfer and every stream it made, so a
// stream the driver still holds never points at a transfer that is gone.
struct Transfer::Signal {
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<bool> cancelled{false};
};

// How a transfer ended, or why it is ending: set by the callbacks and finished() on the driver's
// thread, read by the waiting one, all under the signal's lock.
struct Transfer::Ending {
  bool done = false;  // finished() came: libcurl let go of the transfer
  CURLcode result = CURLE_OK;
  bool header_overflow = false;   // a head line past the capture's bound, or libcurl's
  bool out_of_memory = false;     // memory ran out (a callback's or libcurl's): it was ended
  bool request_went_out = false;  // some of the request was sent before it ended
  int proxy_status = 0;           // the proxy's status when it refused the request
  bool stale_connection = false;  // the kept connection had bytes waiting: nothing was sent
  bool refused_resend = false;    // libcurl's retry of a request that may not go twice

  // Why the transfer failed when it ended before its head was complete.
  DWORD head_failure(bool via_proxy) const;
};

// One hop's easy handle and what libcurl's callbacks hand over on the driver's thread. The
// fields below `lock` are guarded by signal->lock; the requesting thread takes it only to copy
// and to wait, never to allocate.
class Transfer::Stream final : public Attachment {
 public:
  Stream(std::shared_ptr<Signal> s, std::shared_ptr<const std::string> b, std::uint64_t max_body,
         const Hop& hop)
      : signal(std::move(s)),
        body(std::move(b)),
        max_body_bytes(max_body),
        head_only(hop.verb == "HEAD"),
        may_resend(may_send_again(hop.verb)) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  CURL* easy() const override { return easy_handle.get(); }
  bool sends_secret() const override { return sent_body; }
  // The waiting thread is woken once a round for what the callbacks changed, not by each.
  void round_done() override {
    {
      std::lock_guard guard(signal->lock);
      if (!std::exchange(changed, false)) return;
    }
    signal->changed.notify_all();
  }
  void finished(CURLcode code) override {
    // libcurl also ends a transfer as out of memory when a header line passes its own bound: it
    // ran out of memory only when one of its allocations failed meanwhile, or when the request
    // never went out (the driver could not add it, say).
    long request_bytes = 0;
    curl_easy_getinfo(easy_handle.get(), CURLINFO_REQUEST_SIZE, &request_bytes);
    const bool memory_short =
        code == CURLE_OUT_OF_MEMORY &&
        (request_bytes == 0 || curl_allocation_failures() != allocation_failures_at_start);
    // A tunnel's CONNECT the proxy answered with anything but 2xx, or a plain proxy's 407 (no
    // server asks for proxy credentials).
    long connect_code = 0;
    curl_easy_getinfo(easy_handle.get(), CURLINFO_HTTP_CONNECTCODE, &connect_code);
    {
      std::lock_guard guard(signal->lock);
      ending.done = true;
      ending.result = code;
      ending.request_went_out = request_bytes > 0;
      if (memory_short) ending.out_of_memory = true;
      if (code == CURLE_OUT_OF_MEMORY && !memory_short) ending.header_overflow = true;
      if (connect_code != 0 && (connect_code < 200 || connect_code > 299))
        ending.proxy_status = static_cast<int>(connect_code);
    }
    // Outside the lock, so the woken thread does not wait for it; the signal lives as long as
    // this stream, which the driver holds.
    signal->changed.notify_all();
  }

  std::size_t available() const { return body_bytes.available(); }

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Stream*>(self)->on_header(data, size * count);
  }
  static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Stream*>(self)->on_body(data, size * count);
  }
  static int progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    static_cast<Stream*>(self)->on_progress(ulnow);
    return 0;
  }
  static curl_socket_t opensocket_callback(void* self, curlsocktype, curl_sockaddr* address) {
    return static_cast<Stream*>(self)->open_socket(*address);
  }
  static int prereq_callback(void* self, char* peer_ip, char* /*local_ip*/, int peer_port,
                             int local_port) {
    return static_cast<Stream*>(self)->on_request_start(peer_ip, peer_port, local_port);
  }

  // Made on the requesting thread before the stream is attached, then read only.
  const std::shared_ptr<Signal> signal;
  const std::shared_ptr<const std::string> body;  // libcurl reads it while uploading
  const std::uint64_t max_body_bytes;
  const bool head_only;                            // a HEAD response ends with its head
  const bool may_resend;                           // the verb is idempotent (kept_connection.h)
  bool sent_body = false;                          // set before the stream is attached
  bool via_proxy = false;                          // likewise: the hop goes through a proxy
  std::uint64_t allocation_failures_at_start = 0;  // likewise: curl_allocation_failures()
  HeaderList headers;
  HeaderList proxy_headers;
  EasyHandle easy_handle;  // last, so it goes before the lists it points at

  // Guarded by signal->lock.
  RawHeaderCapture capture{kMaxHeadBytes};
  std::optional<std::uint64_t> content_length;
  BodyBuffer body_bytes;
  std::uint64_t body_total = 0;
  bool paused = false;
  bool too_large = false;
  bool changed = false;  // a callback changed what the waiting thread looks at
  curl_off_t uploaded = 0;
  bool connected = false;
  Clock::time_point connected_at{};
  Clock::time_point last_activity = Clock::now();
  Ending ending;

 private:
  // The driver's thread only.
  bool new_connection = false;  // a socket was opened for this transfer
  int requests_started = 0;

  int on_request_start(const char* peer_ip, int peer_port, int local_port);
  curl_socket_t open_socket(const curl_sockaddr& address);
  std::size_t on_header(const char* data, std::size_t size);
  std::size_t on_body(const char* data, std::size_t size);
  void on_progress(curl_off_t uploaded_now);
};

std::size_t Transfer::Stream::on_header(const char* data, std::size_t size) {
  // What libcurl knows once a head is complete is read here, on the driver's thread, before the
  // lock is taken.
  const bool blank_line = size <= 2 && (size == 0 || data[0] == '\r' || data[0] == '\n');
  curl_off_t length = -1;
  if (blank_line) curl_easy_getinfo(easy_handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::lock_guard guard(signal->lock);
  last_activity = Clock::now();
  const bool was_complete = capture.complete();
  // Nothing may be thrown through libcurl's frames: a line that cannot be kept ends the transfer.
  try {
    if (!capture.add_line(std::string_view(data, size))) {
      ending.header_overflow = true;
      return 0;
    }
  } catch (const std::bad_alloc&) {
    ending.out_of_memory = true;
    return 0;
  }
  if (!was_complete && capture.complete()) {
    // A declared length over the bound fails the first read without fetching anything.
    if (!head_only && length >= 0) {
      content_length = static_cast<std::uint64_t>(length);
      if (*content_length > max_body_bytes) too_large = true;
    }
    changed = true;
  }
  return size;
}

std::size_t Transfer::Stream::on_body(const char* data, std::size_t size) {
  std::lock_guard guard(signal->lock);
  last_activity = Clock::now();
  if (head_only) return size;  // whatever follows a HEAD response's head is not its body
  if (too_large) return 0;     // ends the transfer
  if (available() >= kHighWater) {
    paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  std::size_t take = size;
  if (body_total + size > max_body_bytes) {
    take = static_cast<std::size_t>(max_body_bytes - body_total);
    too_large = true;
  }
  // Nothing may be thrown through libcurl's frames: bytes that cannot be kept end the transfer.
  try {
    body_bytes.append(data, take);
  } catch (const std::bad_alloc&) {
    ending.out_of_memory = true;
    changed = true;
    return 0;
  }
  body_total += take;
  changed = true;
  return too_large ? 0 : size;
}

// libcurl is about to send the request on the transfer's connection. A kept connection with
// bytes waiting is given up before anything goes out on it (the hop then goes on a new one).
// libcurl starts a request a second time only to retry it after its kept connection died
// without an answer; that is refused for a request that may not go twice.
int Transfer::Stream::on_request_start(const char* peer_ip, int peer_port, int local_port) {
  const bool retry = requests_started++ > 0;
  const bool kept = !std::exchange(new_connection, false);
  if (retry && !may_resend) {
    std::lock_guard guard(signal->lock);
    ending.refused_resend = true;
    return CURL_PREREQFUNC_ABORT;
  }
  if (kept) {
    // libcurl does not hand out the socket of the connection yet (CURLINFO_ACTIVESOCKET is
    // still unset here), only its addresses.
    const curl_socket_t socket = OpenSockets::instance().find(local_port, peer_ip, peer_port);
    if (readable_while_idle(socket)) {
      std::lock_guard guard(signal->lock);
      ending.stale_connection = true;
      return CURL_PREREQFUNC_ABORT;
    }
  }
  return CURL_PREREQFUNC_OK;
}

// libcurl opens a connection for the transfer. One for libcurl's retry of a request that may
// not go twice is refused before it is made.
curl_socket_t Transfer::Stream::open_socket(const curl_sockaddr& address) {
  if (requests_started > 0 && !may_resend) {
    std::lock_guard guard(signal->lock);
    ending.refused_resend = true;
    return CURL_SOCKET_BAD;
  }
  new_connection = true;
  const curl_socket_t socket = OpenSockets::instance().open(address);
  if (socket == CURL_SOCKET_BAD && errno == ENOMEM) {
    std::lock_guard guard(signal->lock);
    ending.out_of_memory = true;  // no memory to record the socket: nothing was sent
  }
  return socket;
}

void Transfer::Stream::on_progress(curl_off_t uploaded_now) {
  curl_off_t pretransfer = 0;
  const bool now_connected =
      curl_easy_getinfo(easy_handle.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK &&
      pretransfer > 0;
  std::lock_guard guard(signal->lock);
  const Clock::time_point now = Clock::now();
  if (uploaded_now != uploaded) {
    uploaded = uploaded_now;
    last_activity = now;
  }
  if (!connected && now_connected) {
    connected = true;
    connected_at = now;
    changed = true;  // the receive time-out starts counting
  }
}

DWORD Transfer::Ending::head_failure(bool via_proxy) const {
  if (refused_resend) return ERROR_HTTP_NOT_RESENT;
  if (out_of_memory)
    return request_went_out ? ERROR_HTTP_ANSWER_OUT_OF_MEMORY : ERROR_NOT_ENOUGH_MEMORY;
  if (header_overflow) return ERROR_HTTP_HEADERS_TOO_LARGE;
  if (proxy_status != 0) return ERROR_INTERNET_PROXY_REFUSED;
  if (via_proxy && result == CURLE_COULDNT_CONNECT) return ERROR_INTERNET_PROXY_CANNOT_CONNECT;
  if (result == CURLE_OK) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  return error_for(result);
}

Transfer::Transfer() : signal_(std::make_shared<Signal>()) {}

Transfer::~Transfer() { release_stream(); }

DWORD Transfer::ready() {
  switch (SharedMulti::instance().start()) {
    case SharedMulti::Status::kRunning:
      return ERROR_SUCCESS;
    case SharedMulti::Status::kNoThread:
      return ERROR_MAX_THRDS_REACHED;
    case SharedMulti::Status::kNoMultiHandle:
      break;
  }
  return ERROR_INTERNET_INTERNAL_ERROR;
}

void Transfer::start_deadline(RequestSetup setup) {
  body_ = platform::shared_wiped(std::move(setup.body));
  setup_ = std::move(setup);
  const long total_ms = setup_.settings.total_timeout_ms;
  deadline_ =
      total_ms > 0 ? Clock::now() + std::chrono::milliseconds(total_ms) : Clock::time_point::max();
}

void Transfer::cancel() {
  signal_->cancelled.store(true);
  // Taking the lock once orders the flag before a waiter's next check or wakes it in its wait.
  { std::lock_guard guard(signal_->lock); }
  signal_->changed.notify_all();
}

void Transfer::release_stream() {
  if (!stream_) return;
  SharedMulti::instance().detach(stream_);
  stream_.reset();
}

namespace {

enum class WaitEnd { kReady, kDone, kTimedOut, kCancelled };

}  // namespace

// Waits under `lock` until `ready()`, the end of the transfer, the receive or total time-out, or
// a cancel; the driver's callbacks and cancel() signal the condition (shared_multi.h).
template <class Signal, class Stream, class Ready>
static WaitEnd wait_for(std::unique_lock<std::mutex>& lock, Signal& signal, const Stream& s,
                        long receive_timeout_ms, std::chrono::steady_clock::time_point deadline,
                        Ready ready) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point wait_start = Clock::now();
  for (;;) {
    if (ready()) return WaitEnd::kReady;
    if (s.ending.done) return WaitEnd::kDone;
    if (signal.cancelled.load()) return WaitEnd::kCancelled;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return WaitEnd::kTimedOut;
    Clock::time_point until = deadline;
    if (s.connected && receive_timeout_ms > 0) {
      const Clock::time_point from = std::max({s.last_activity, wait_start, s.connected_at});
      const Clock::time_point expiry = from + std::chrono::milliseconds(receive_timeout_ms);
      if (now >= expiry) return WaitEnd::kTimedOut;
      until = std::min(until, expiry);
    }
    if (until == Clock::time_point::max()) {
      signal.changed.wait(lock);
    } else {
      signal.changed.wait_until(lock, until);
    }
  }
}

namespace {

DWORD code_of(WaitEnd end) {
  return end == WaitEnd::kCancelled ? ERROR_INTERNET_OPERATION_CANCELLED : ERROR_INTERNET_TIMEOUT;
}

}  // namespace

DWORD Transfer::refusal(const Hop& hop, const ProxyRoute& route) const {
  if (const DWORD code = ready(); code != ERROR_SUCCESS) return code;
  if (signal_->cancelled.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (route.proxy.empty() && is_invalid_domain(hop.host)) return ERROR_INTERNET_NAME_NOT_RESOLVED;
  if (!route.proxy.empty() && is_invalid_domain(proxy_host(route.proxy)))
    return ERROR_INTERNET_PROXY_NAME_NOT_RESOLVED;
  return ERROR_SUCCESS;
}

std::shared_ptr<Transfer::Stream> Transfer::make_stream(const Hop& hop, const ProxyRoute& route,
                                                        bool new_connection, DWORD& failure) {
  // libcurl reports no memory as a null handle or list, or as CURLE_OUT_OF_MEMORY.
  failure = ERROR_NOT_ENOUGH_MEMORY;
  try {
    auto stream = std::make_shared<Stream>(signal_, body_, setup_.settings.max_body_bytes, hop);
    stream->easy_handle = new_easy_handle();
    if (!stream->easy_handle) return nullptr;
    const bool tunnel = !route.proxy.empty() && route.tunnel;
    bool proxy_authorization = false;
    if (!build_header_lists(setup_.header_lines, hop.send_body, hop.keep_credentials, tunnel,
                            stream->headers, stream->proxy_headers, proxy_authorization))
      return nullptr;

    Options o(stream->easy_handle.get());
    set_request_options(o, hop, route);
    set_route_options(o, route, stream->proxy_headers.get(), proxy_authorization);
    if (new_connection) o.set(CURLOPT_FRESH_CONNECT, 1L);
    if (setup_.agent) o.set(CURLOPT_USERAGENT, setup_.agent->c_str());
    o.set(CURLOPT_HTTPHEADER, stream->headers.get());
    set_verb_options(o, hop, *body_);
    stream->sent_body = hop.send_body && !body_->empty();
    stream->via_proxy = !route.proxy.empty();
    stream->allocation_failures_at_start = curl_allocation_failures();
    if (o.ok()) o.take(join_shared_state(o.easy(), setup_.use_cookie_store));
    if (o.ok()) o.take(apply_connection_settings(o.easy(), setup_.settings));

    Stream* const self = stream.get();
    o.set(CURLOPT_HEADERFUNCTION, &Stream::header_callback);
    o.set(CURLOPT_HEADERDATA, self);
    o.set(CURLOPT_WRITEFUNCTION, &Stream::write_callback);
    o.set(CURLOPT_WRITEDATA, self);
    o.set(CURLOPT_XFERINFOFUNCTION, &Stream::progress_callback);
    o.set(CURLOPT_XFERINFODATA, self);
    o.set(CURLOPT_NOPROGRESS, 0L);
    o.set(CURLOPT_OPENSOCKETFUNCTION, &Stream::opensocket_callback);
    o.set(CURLOPT_OPENSOCKETDATA, self);
    o.set(CURLOPT_CLOSESOCKETFUNCTION, &OpenSockets::close_callback);
    o.set(CURLOPT_CLOSESOCKETDATA, &OpenSockets::instance());
    o.set(CURLOPT_PREREQFUNCTION, &Stream::prereq_callback);
    o.set(CURLOPT_PREREQDATA, self);
    if (o.ok()) return stream;
    if (o.code() != CURLE_OUT_OF_MEMORY) failure = ERROR_INTERNET_INTERNAL_ERROR;
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;  // a header line or the stream itself could not be made
  }
}

Transfer::HeadEnd Transfer::wait_for_head() {
  SharedMulti::instance().attach(stream_);
  Stream& s = *stream_;
  std::unique_lock lock(signal_->lock);
  const WaitEnd end = wait_for(lock, *signal_, s, setup_.settings.receive_timeout_ms, deadline_,
                               [&s] { return s.capture.complete(); });
  if (end == WaitEnd::kReady) return {ERROR_SUCCESS, false};
  const bool stale = s.ending.stale_connection;
  const DWORD code = s.ending.head_failure(s.via_proxy);
  proxy_status_ = s.ending.proxy_status;
  lock.unlock();
  release_stream();
  if (end != WaitEnd::kDone) return {code_of(end), false};
  return {code, stale};
}

DWORD Transfer::send(const Hop& hop, const ProxyRoute& route) {
  release_stream();
  failure_ = ERROR_SUCCESS;
  hop_url_ = hop.url;
  proxy_status_ = 0;
  url_ = hop.url.substr(0, hop.url.find('#'));  // a Location's fragment is never sent
  if (const DWORD refused = refusal(hop, route); refused != ERROR_SUCCESS) return refused;

  // A kept connection found holding bytes nobody asked for was given up before anything went
  // out on it: the hop goes once more, on a new connection.
  HeadEnd end;
  for (const bool new_connection : {false, true}) {
    DWORD failure = ERROR_SUCCESS;
    stream_ = make_stream(hop, route, new_connection, failure);
    if (!stream_) return failure;
    end = wait_for_head();
    if (!end.stale_connection) break;
  }
  if (end.code == ERROR_SUCCESS && !route.proxy.empty() && !route.tunnel && status() == 407) {
    proxy_status_ = 407;
    return ERROR_INTERNET_PROXY_REFUSED;
  }
  return end.code;
}

int Transfer::status() const { return stream_ ? stream_->capture.status() : 0; }

const std::string& Transfer::raw_headers() const {
  // Never destroyed, like every process-wide state the layer's threads touch.
  static const std::string* const none = new std::string;
  // After the head is complete the driver no longer changes the captured text.
  return stream_ ? stream_->capture.text() : *none;
}

std::optional<std::string> Transfer::redirect_url() const {
  if (!stream_) return std::nullopt;
  return location_url(hop_url_, stream_->capture.text());
}

std::optional<std::uint64_t> Transfer::content_length() const {
  if (!stream_) return std::nullopt;
  std::lock_guard guard(signal_->lock);
  return stream_->content_length;
}

DWORD Transfer::read(char* out, std::size_t size, std::size_t* got) {
  *got = 0;
  if (!stream_) return failure_ != ERROR_SUCCESS ? failure_ : ERROR_INTERNET_INCORRECT_HANDLE_STATE;
  Stream& s = *stream_;
  if (size == 0 || s.head_only) return ERROR_SUCCESS;
  std::unique_lock lock(signal_->lock);
  if (s.available() == 0 && !s.ending.done && !s.too_large) {
    const WaitEnd end =
        wait_for(lock, *signal_, s, setup_.settings.receive_timeout_ms, deadline_,
                 [&s] { return s.available() > 0 || s.too_large || s.ending.out_of_memory; });
    if (end == WaitEnd::kTimedOut || end == WaitEnd::kCancelled) {
      lock.unlock();
      release_stream();
      return failure_ = code_of(end);
    }
  }
  if (s.available() > 0) {
    *got = s.body_bytes.take(out, size);
    const bool resume = s.paused && s.available() < kLowWater;
    if (resume) s.paused = false;
    lock.unlock();
    if (resume) SharedMulti::instance().resume(stream_);
    return ERROR_SUCCESS;
  }
  if (s.too_large) return ERROR_INTERNET_RESPONSE_TOO_LARGE;
  if (s.ending.out_of_memory) return ERROR_HTTP_ANSWER_OUT_OF_MEMORY;
  if (s.ending.header_overflow)
    return ERROR_HTTP_HEADERS_TOO_LARGE;  // a trailer past libcurl's bound
  if (s.ending.done) return error_for(s.ending.result);
  return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
}

}  // namespace platform::wininet
