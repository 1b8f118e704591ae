// The sockets libcurl opens, and whether a kept one holds bytes nobody asked for.
#include "kept_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <utility>

namespace platform::wininet {
namespace {

// The port and numeric address of a socket address, as libcurl prints them, into `ip`.
bool port_and_ip(const sockaddr_storage& address, int& port, std::array<char, 46>& ip) {
  static_assert(sizeof ip >= INET6_ADDRSTRLEN);
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    port = ntohs(v4.sin_port);
    return inet_ntop(AF_INET, &v4.sin_addr, ip.data(), ip.size()) != nullptr;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    port = ntohs(v6.sin6_port);
    return inet_ntop(AF_INET6, &v6.sin6_addr, ip.data(), ip.size()) != nullptr;
  }
  return false;
}

}  // namespace

bool may_send_again(std::string_view verb) {
  constexpr std::array<std::string_view, 6> kIdempotent = {"GET",    "HEAD",    "PUT",
                                                           "DELETE", "OPTIONS", "TRACE"};
  return std::ranges::find(kIdempotent, verb) != kIdempotent.end();
}

bool readable_while_idle(curl_socket_t socket) {
  if (socket == CURL_SOCKET_BAD) return false;
  char byte = 0;
  const ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // A byte waiting, or (n == 0) the peer's close. libcurl looks at a cached connection itself
  // before it picks it, and drops one its peer has closed, so the close is seen here only when it
  // lands between that look and this one: a window no test can aim at, kept because reusing
  // the closed connection would refuse a POST rather than send it on a new one.
  if (n >= 0) return true;
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

OpenSockets& OpenSockets::instance() {
  static OpenSockets* const sockets = new OpenSockets;
  return *sockets;
}

curl_socket_t OpenSockets::open(const curl_sockaddr& address) {
  const curl_socket_t socket = ::socket(address.family, address.socktype, address.protocol);
  if (socket == CURL_SOCKET_BAD) return socket;
  Entry entry;
  entry.socket = socket;
  std::lock_guard guard(lock_);
  // A number the system hands out again was closed without the callback (libcurl does that on
  // a few early failures): what was known of it is void.
  std::erase_if(entries_, [socket](const Entry& e) { return e.socket == socket; });
  try {
    entries_.push_back(entry);
  } catch (const std::bad_alloc&) {
    ::close(socket);
    errno = ENOMEM;
    return CURL_SOCKET_BAD;
  }
  return socket;
}

int OpenSockets::close_callback(void* self, curl_socket_t socket) {
  auto& sockets = *static_cast<OpenSockets*>(self);
  {
    std::lock_guard guard(sockets.lock_);
    std::erase_if(sockets.entries_, [socket](const Entry& e) { return e.socket == socket; });
  }
  return ::close(socket);
}

bool OpenSockets::read_addresses(Entry& entry) {
  sockaddr_storage local{}, peer{};
  socklen_t local_size = sizeof local, peer_size = sizeof peer;
  std::array<char, 46> local_ip{};
  if (::getsockname(entry.socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(entry.socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
      !port_and_ip(local, entry.local_port, local_ip) ||
      !port_and_ip(peer, entry.peer_port, entry.peer_ip))
    return false;  // not connected yet
  entry.addresses_known = true;
  return true;
}

curl_socket_t OpenSockets::find(int local_port, std::string_view peer_ip, int peer_port) {
  std::lock_guard guard(lock_);
  for (Entry& entry : entries_) {
    if (!entry.addresses_known && !read_addresses(entry)) continue;
    if (entry.local_port == local_port && entry.peer_port == peer_port &&
        std::string_view(entry.peer_ip.data()) == peer_ip)
      return entry.socket;
  }
  return CURL_SOCKET_BAD;
}

}  // namespace platform::wininet
