#include "tests/support/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace safeurl::testing_support {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Listener::Listener(int backlog) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (!socket_.open()) throw std::runtime_error("socket");
  const int one = 1;
  ::setsockopt(fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd(), backlog) != 0 ||
      ::getsockname(fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("bind/listen");
  }
  port_ = ntohs(address.sin_port);
}

std::uint16_t closed_port() { return Listener().port(); }

bool has_ipv6_loopback() {
  const Socket probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe.open()) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  return ::bind(probe.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

FullListener::FullListener() : listener_(0) {
  // Fill the queue: each filler completes its handshake until the kernel stops answering.
  const sockaddr_in address = loopback(listener_.port());
  for (int i = 0; i < 8; ++i) {
    Socket filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // Non-blocking: the handshake completes in the kernel's backlog, or not, after the call.
    (void)::connect(filler.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    fillers_.push_back(std::move(filler));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace safeurl::testing_support
