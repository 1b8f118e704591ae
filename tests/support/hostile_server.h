// A raw HTTP server on 127.0.0.1 that answers the way a broken or malicious peer would: it reads
// each request and then runs a behaviour of the test's choosing on the bare socket (an endless
// body, a huge header line, a stall, a reset...). Switched to good(), it answers every later
// request with a well-formed JSON answer instead, so a test can check that the client recovers.
//
// Every behaviour is bounded: nothing sends more than kMaxSendBytes on a connection or waits
// longer than kMaxWait for the client, so a client that misbehaves cannot hang the server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace safeurl::testing_support {

// One accepted connection, its request already read.
class Connection {
 public:
  Connection(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
  // Sends all of `bytes`; false once the peer has gone (the connection is then useless).
  bool send(std::string_view bytes);
  // Waits until the peer closes the connection, the server stops or kMaxWait passes,
  // discarding what the peer sends.
  void wait_for_peer_close();
  // Sends `bytes` one byte every `interval`, until they run out, the peer goes, the server
  // stops or kMaxWait passes; false when it did not send them all.
  bool drip(std::string_view bytes, std::chrono::milliseconds interval);
  // Closes with a reset (SO_LINGER 0) instead of an orderly end; the server closes nothing
  // further on this connection.
  void reset();

  int fd() const { return fd_; }
  bool was_reset() const { return reset_; }

 private:
  int fd_;
  const std::atomic<bool>& stop_;
  bool reset_ = false;
};

class HostileServer {
 public:
  using Behaviour = std::function<void(Connection&)>;
  static constexpr std::size_t kMaxSendBytes = std::size_t{64} << 20;
  static constexpr std::chrono::seconds kMaxWait{10};

  // Listens on a free loopback port; every connection gets `behaviour` until good() is called.
  explicit HostileServer(Behaviour behaviour);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  // From now on every request is answered 200 with `json_utf8` as its body.
  void good(std::string json_utf8);

  bool ok() const { return port_ > 0; }
  // "http://127.0.0.1:<port>" + path.
  std::string url(std::string_view path = "/safeurl/api/") const;
  // Requests read so far, good and hostile alike.
  int requests() const { return requests_.load(); }

 private:
  void serve();
  void handle(int fd);

  Behaviour behaviour_;
  std::mutex mutex_;
  bool good_ = false;
  std::string good_json_;
  int listen_fd_ = -1;
  int port_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// "HTTP/1.1 <status>", `extra_headers` (each line ended by "\r\n"), Content-Length and
// Connection: close, then `body`.
std::string http_response(std::string_view status, std::string_view body,
                          std::string_view extra_headers = "");

}  // namespace safeurl::testing_support
