// Loopback servers and helpers for the HTTP client layer's tests.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "safeurl/platform/wininet/wininet.h"

namespace wininet_test {

// One accepted connection of a RawServer.
class Connection {
 public:
  Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  // Reads one request: the head up to the blank line and a Content-Length body. Empty when the
  // peer closed or nothing complete arrived within a few seconds.
  std::string read_request();
  // Sends all of `bytes`; false once the peer has gone.
  bool send(std::string_view bytes);
  // Ends the sending side with an orderly close (FIN); the peer sees the end of the stream.
  void finish();
  // Closes with a reset (RST) instead of an orderly close.
  void reset();
  // Blocks until the server is being stopped or the peer closes.
  void hold();
  bool stopping() const { return stopping_.load(); }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  std::string pending_;  // bytes read past the last request
};

// A TCP server on 127.0.0.1 with a free port that hands each connection to `handler`, one after
// the other (or each on its own thread, with `concurrent`), and records every request it reads,
// byte for byte.
class RawServer {
 public:
  using Handler = std::function<void(Connection&, const std::string& request)>;

  // `handler` gets each request read from a connection (keep-alive connections give several).
  explicit RawServer(Handler handler, bool concurrent = false);
  ~RawServer();

  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() const;
  std::string last_request() const;

 private:
  void run();
  void serve(int fd);

  Handler handler_;
  bool concurrent_ = false;
  std::vector<std::thread> connections_;  // with `concurrent`; touched by the accept thread only
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A response with a Content-Length body and the given extra header lines (each ending "\r\n").
std::string response(int status, std::string_view body, std::string_view extra_headers = "");

// The request target of a raw request ("GET /a HTTP/1.1" -> "/a").
std::string target_of(std::string_view request);
// The header lines of a raw request, without the request line, in order.
std::vector<std::string> header_lines_of(std::string_view request);
// The body of a raw request.
std::string body_of(std::string_view request);

// A certificate authority and server certificates made at test time in a temporary folder.
struct TestCertificates {
  std::string dir;
  std::string ca_file;      // the CA certificate that signed server_cert
  std::string server_cert;  // for 127.0.0.1 and localhost
  std::string server_key;
  std::string self_signed_cert;  // for 127.0.0.1, signed by itself
  std::string self_signed_key;
};
const TestCertificates& certificates();

// A TLS server with cpp-httplib on 127.0.0.1 serving GET /hello ("hello over tls") and
// GET /to-http (a 302 to `plain_redirect`).
class TlsServer {
 public:
  TlsServer(const std::string& cert, const std::string& key, std::string plain_redirect = "");
  ~TlsServer();
  std::uint16_t port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// tinyproxy running in the foreground on a free loopback port, allowing CONNECT to
// `connect_port`. Its log goes to log_file().
class Tinyproxy {
 public:
  explicit Tinyproxy(std::uint16_t connect_port);
  ~Tinyproxy();
  bool running() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  std::string log() const;

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string dir_;
};

// A port on 127.0.0.1 with nothing listening.
std::uint16_t closed_port();

// A listener on 127.0.0.1 that never accepts and whose accept queue is already full, so a new
// connection attempt hangs in the handshake.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  std::uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

// Everything one exchange through the seven operations produced.
struct Exchange {
  bool opened = false;  // internet, connection and request handles all opened
  bool sent = false;
  platform::wininet::DWORD send_error = 0;
  std::string raw_headers;  // empty when the query failed
  std::string body;
  bool read_ok = true;  // false when a read failed
  platform::wininet::DWORD read_error = 0;
};

struct Call {
  const char* agent = "test-agent/1.0";
  platform::wininet::DWORD access = platform::wininet::INTERNET_OPEN_TYPE_DIRECT;
  const char* proxy = nullptr;
  const char* bypass = nullptr;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string verb = "GET";
  std::string object = "/";
  platform::wininet::DWORD flags = 0;
  std::string headers;
  std::string body;
};

// Opens, sends, reads the whole body in 1024-byte blocks, queries the raw headers and closes.
Exchange exchange(const Call& call);

// Restores the layer's settings when a test is done with them.
class SettingsGuard {
 public:
  SettingsGuard() : saved_(platform::wininet::settings()) {}
  ~SettingsGuard() { platform::wininet::settings() = saved_; }

 private:
  platform::wininet::Settings saved_;
};

}  // namespace wininet_test
