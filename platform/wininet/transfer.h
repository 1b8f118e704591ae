// One request's transfer, streamed, in the process's shared multi handle (shared_multi.h).
//
// send() attaches a hop to the shared multi handle and waits until the response head is
// complete; read() then takes the body as the caller's reads need it, through a bounded buffer
// (libcurl is paused while the buffer is full), so memory stays small whatever the body's size.
// While it waits, the requesting thread sleeps on this transfer's own condition, which the
// driver's thread signals once a round for what libcurl's callbacks handed over, never on a lock
// another request holds. libcurl moves the transfer's bytes on the driver's thread, also between
// the caller's calls, until the bounded buffer is full. The receive time-out counts from the last
// byte that moved, with millisecond precision, and only while the caller waits; the connect
// time-out is libcurl's. The total time-out runs from start_deadline() across every hop and read.
// cancel() may be called from any thread and ends a wait promptly.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proxy_list.h"
#include "redirects.h"
#include "safeurl/platform/wininet/errors.h"
#include "safeurl/platform/wininet/settings.h"
#include "safeurl/platform/wininet/types.h"

namespace platform::wininet {

// What stays the same for every hop of one send.
struct RequestSetup {
  std::vector<std::string> header_lines;  // the caller's lines in order, without line ends
  std::optional<std::string> agent;       // User-Agent unless a line names its own
  std::string body;                       // sent on hops with send_body; taken by the transfer
  bool use_cookie_store = true;
  Settings settings;
};

class Transfer {
 public:
  Transfer();
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // ERROR_SUCCESS when the shared multi handle's driver runs (it is started here if need be);
  // ERROR_MAX_THRDS_REACHED when the system could not start its thread,
  // ERROR_INTERNET_INTERNAL_ERROR when libcurl could not make its multi handle.
  static DWORD ready();

  // Takes the per-send data and starts the total time-out from now; call before the first
  // send() of a send. The body is taken over and wiped once no hop needs it.
  void start_deadline(RequestSetup setup);

  // Makes a running or later send() or read() end with ERROR_INTERNET_OPERATION_CANCELLED,
  // promptly; callable from any thread while the transfer lives.
  void cancel();

  // Sends `hop` by `route` and waits until the response head is complete. Returns
  // ERROR_SUCCESS, or the failure's code (resolution, connection, TLS, time-out, malformed or
  // oversized head, ERROR_NOT_ENOUGH_MEMORY when the request could not be made or sent for want
  // of memory and ERROR_HTTP_ANSWER_OUT_OF_MEMORY when memory ran out after it went out,
  // ERROR_HTTP_NO_ANSWER when the server closed the connection without answering,
  // ERROR_HTTP_NOT_RESENT for a verb that is not idempotent whose kept connection closed after
  // it went out; through a proxy ERROR_INTERNET_PROXY_NAME_NOT_RESOLVED,
  // ERROR_INTERNET_PROXY_CANNOT_CONNECT, and ERROR_INTERNET_PROXY_REFUSED with proxy_status()).
  // Names under ".invalid" never resolve and are not looked up. A kept connection holding bytes
  // nobody asked for is given up unused, and the hop goes on a new one.
  DWORD send(const Hop& hop, const ProxyRoute& route);

  // The response of the last successful send().
  int status() const;
  // The status the proxy refused the last send() with (ERROR_INTERNET_PROXY_REFUSED), else 0.
  int proxy_status() const { return proxy_status_; }
  const std::string& raw_headers() const;
  // The absolute URL the response's Location points at, if it has one.
  std::optional<std::string> redirect_url() const;
  // The URL of the last hop sent, as InternetQueryOptionA reports it.
  const std::string& url() const { return url_; }
  // The body length the response declares, if it does.
  std::optional<std::uint64_t> content_length() const;

  // Copies up to `size` body bytes into `out` and sets *got (0 at the end of the body). Returns
  // ERROR_SUCCESS, or the code of the failure once every byte before it has been handed out.
  DWORD read(char* out, std::size_t size, std::size_t* got);

 private:
  struct Signal;
  struct Ending;
  class Stream;
  using Clock = std::chrono::steady_clock;

  // How waiting for a head ended: its code, and whether the kept connection was given up
  // before the request went out on it (the hop may then go again).
  struct HeadEnd {
    DWORD code = ERROR_SUCCESS;
    bool stale_connection = false;
  };

  // Ends the current hop's stream: the driver drops it, closing its connection if it still runs.
  void release_stream();
  // Why `hop` cannot be sent at all (no driver, cancelled, a ".invalid" name), or ERROR_SUCCESS.
  DWORD refusal(const Hop& hop, const ProxyRoute& route) const;
  // A stream for `hop` with every option set, on a new connection when `new_connection`; null
  // when it cannot be made or set up, with `failure` ERROR_NOT_ENOUGH_MEMORY when memory ran out
  // (libcurl's or ours) and ERROR_INTERNET_INTERNAL_ERROR when libcurl refused an option.
  std::shared_ptr<Stream> make_stream(const Hop& hop, const ProxyRoute& route, bool new_connection,
                                      DWORD& failure);
  // Runs stream_ until its response head is complete or the transfer ends.
  HeadEnd wait_for_head();

  std::shared_ptr<Signal> signal_;
  std::shared_ptr<Stream> stream_;  // the current hop's
  RequestSetup setup_;
  // The setup's body, shared with the streams sending it and wiped when the last one goes.
  std::shared_ptr<const std::string> body_;
  DWORD failure_ = ERROR_SUCCESS;  // a failure of our own that ended the transfer
  int proxy_status_ = 0;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::string hop_url_;  // the current hop's URL as libcurl was given it
  std::string url_;
};

}  // namespace platform::wininet
