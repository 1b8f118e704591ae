// A raw TCP server on 127.0.0.1 for tests: it reads each request off the socket, records it
// byte for byte and hands it to the test's handler, which answers on the bare connection with
// whatever bytes it likes and ends the connection as it likes (an orderly close, a reset, a
// stall). Tests use it to see exactly what a client sent and to feed the client responses no
// ordinary server would send.
//
// Every wait is bounded: a read, a send or a wait for the peer ends when the server is being
// stopped and after Connection::kMaxWait at the latest, so a client that misbehaves cannot hang the
// server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/sockets.h"

namespace safeurl::testing_support {

// One accepted connection of a RawServer; the socket closes when it goes.
class Connection {
 public:
  static constexpr std::chrono::seconds kMaxWait{10};

  Connection(Socket socket, const std::atomic<bool>& stopping)
      : socket_(std::move(socket)), stopping_(stopping) {}

  // Reads one request: the head up to the blank line and a Content-Length body; bytes past it
  // stay for the next call. Empty when the peer closed, the connection is closed, the server
  // stops or nothing complete arrived within kMaxWait.
  std::string read_request();
  // Sends all of `bytes`; false once the peer has gone, the connection is closed, the server
  // stops or the peer has taken nothing for kMaxWait.
  bool send(std::string_view bytes);
  // Ends the sending side in order (FIN): the peer reads what was sent, then the end of the
  // stream. The connection still reads.
  void finish();
  // Closes the connection in order now; nothing more is read or sent on it.
  void close();
  // Closes with a reset (RST, SO_LINGER 0) instead of an orderly close.
  void reset();
  // Sends `bytes` one byte every `interval`, until they run out, the peer goes, the server
  // stops or kMaxWait passes; false when it did not send them all.
  bool drip(std::string_view bytes, std::chrono::milliseconds interval);
  // Reads and discards until the peer closes, the server stops or kMaxWait passes: the
  // connection stays open and silent (a stall, a server that never answers).
  void wait_for_peer_close();
  bool stopping() const { return stopping_.load(); }

 private:
  Socket socket_;
  const std::atomic<bool>& stopping_;
  std::string pending_;  // bytes read past the last request
};

// A TCP server on a free port of 127.0.0.1. It hands every request of a connection to
// `handler`, in order (keep-alive connections give several), until the handler closes the
// connection or the peer does; connections are served one after the other, or each on its own
// thread with `concurrent`. Every request read is recorded byte for byte before its handler
// runs. The destructor stops the server and waits for every handler to return.
class RawServer {
 public:
  using Handler = std::function<void(Connection&, const std::string& request)>;

  // Throws std::runtime_error when no listening socket can be had.
  explicit RawServer(Handler handler, bool concurrent = false);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const;
  // Every request read so far (request line, headers, blank line, body), in order.
  std::vector<std::string> requests() const;
  // The last of them; empty before the first.
  std::string last_request() const;
  // Forgets the requests recorded so far (a long run that does not look at them keeps its
  // memory flat).
  void clear_requests();
  // How many connections it has accepted so far.
  int connections() const { return accepted_.load(); }

 private:
  void run();
  void serve(Socket socket);

  Handler handler_;
  bool concurrent_ = false;
  Listener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;  // with `concurrent`; touched by the accept thread only
  std::thread thread_;
};

}  // namespace safeurl::testing_support
