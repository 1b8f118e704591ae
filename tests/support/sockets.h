// Loopback sockets for the test servers: an owned descriptor, a listener on a free port of
// 127.0.0.1, a port with nothing behind it, a listener whose queue is already full, and whether
// the machine has an IPv6 loopback.
#pragma once

#include <cstdint>
#include <vector>

namespace safeurl::testing_support {

// An owned socket descriptor, closed when the holder goes. Empty holds -1.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Closes the descriptor now; the holder is then empty.
  void close();

 private:
  int fd_ = -1;
};

// A TCP socket listening on 127.0.0.1, on a port the system picked. Throws std::runtime_error
// when the system refuses a socket, the bind or the listen.
class Listener {
 public:
  explicit Listener(int backlog = 64);

  int fd() const { return socket_.fd(); }
  std::uint16_t port() const { return port_; }

 private:
  Socket socket_;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 with nothing listening: a connection attempt is refused.
std::uint16_t closed_port();

// True when this machine has an IPv6 loopback (a socket can be bound to ::1).
bool has_ipv6_loopback();

// A listener on 127.0.0.1 that never accepts and whose accept queue is already full, so a new
// connection attempt hangs in the handshake.
class FullListener {
 public:
  FullListener();

  std::uint16_t port() const { return listener_.port(); }

 private:
  Listener listener_;
  std::vector<Socket> fillers_;
};

}  // namespace safeurl::testing_support
