// One request's transfer over libcurl's multi interface, streamed.
//
// send() starts a hop and returns as soon as the response head is complete; read() then pumps
// the transfer only as far as the caller's reads need, through a bounded buffer (libcurl is
// paused while the buffer is full), so memory stays small whatever the body's size. The
// receive time-out counts from the last byte that moved, with millisecond precision, and only
// while the caller waits; the connect time-out is libcurl's. The total time-out runs from
// prepare() across every hop and read. cancel() may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "curl_handles.h"
#include "proxy_list.h"
#include "raw_headers.h"
#include "redirects.h"
#include "safeurl/platform/wininet/wininet.h"

namespace platform::wininet {

// What stays the same for every hop of one send.
struct RequestSetup {
  std::vector<std::string> header_lines;  // the caller's lines in order, without line ends
  std::optional<std::string> agent;       // User-Agent unless a line names its own
  std::string body;                       // sent on hops with send_body
  bool use_cookie_store = true;
  Settings settings;
};

class Transfer {
 public:
  Transfer();
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // False when libcurl could not make its handles.
  bool valid() const { return multi_ != nullptr; }

  // Takes the per-send data and starts the total time-out; call before the first send() of a
  // send.
  void prepare(RequestSetup setup);

  // Makes a running or later send() or read() end with ERROR_INTERNET_OPERATION_CANCELLED,
  // promptly; callable from any thread while the transfer lives.
  void cancel();

  // Sends `hop` by `route` and waits until the response head is complete. Returns
  // ERROR_SUCCESS, or the failure's code (resolution, connection, TLS, time-out, malformed
  // head). Names under ".invalid" never resolve and are not looked up.
  DWORD send(const Hop& hop, const ProxyRoute& route);

  // The response of the last successful send().
  int status() const { return capture_.status(); }
  const std::string& raw_headers() const { return capture_.text(); }
  // The absolute URL the response's Location points at, if it has one.
  std::optional<std::string> redirect_url() const;
  // The URL of the last hop sent, as InternetQueryOptionA reports it.
  const std::string& url() const { return url_; }
  // The body length the response declares, if it does.
  std::optional<std::uint64_t> content_length() const { return content_length_; }

  // Copies up to `size` body bytes into `out` and sets *got (0 at the end of the body). Returns
  // ERROR_SUCCESS, or the code of the failure once every byte before it has been handed out.
  DWORD read(char* out, std::size_t size, std::size_t* got);

 private:
  using Clock = std::chrono::steady_clock;
  enum class PumpEnd { kReady, kDone, kTimedOut, kCancelled };

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self);
  static int progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow);

  std::size_t on_header(const char* data, std::size_t size);
  std::size_t on_body(const char* data, std::size_t size);

  bool configure(const Hop& hop, const ProxyRoute& route);
  bool build_header_list(bool with_body, bool keep_credentials);
  DWORD end_code(PumpEnd end);
  template <class Ready>
  PumpEnd pump(Ready ready);
  void collect_messages();
  void detach();
  void resume();
  std::size_t available() const { return buffer_.size() - head_; }

  EasyHandle easy_;
  MultiHandle multi_;
  bool attached_ = false;
  RequestSetup setup_;
  HeaderList headers_;
  std::atomic<bool> cancelled_{false};
  // True while pump() runs; a cancel wakes the multi handle's wait only then.
  std::atomic<bool> pumping_{false};
  Clock::time_point deadline_ = Clock::time_point::max();
  std::string url_;
  std::optional<std::uint64_t> content_length_;

  RawHeaderCapture capture_;
  bool header_overflow_ = false;
  bool head_only_ = false;

  std::vector<char> buffer_;
  std::size_t head_ = 0;
  std::uint64_t body_total_ = 0;
  bool paused_ = false;
  bool too_large_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  DWORD failure_ = ERROR_SUCCESS;  // a failure of our own that ended the transfer

  curl_off_t uploaded_ = 0;
  bool connected_ = false;
  Clock::time_point connected_at_{};
  Clock::time_point last_activity_{};
};

}  // namespace platform::wininet
