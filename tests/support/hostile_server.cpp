#include "hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace safeurl::testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `fd` to become readable for at most `ms`; false on a time-out.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// The value of Content-Length in a request head, 0 when it has none.
std::size_t content_length(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
}

// Reads one request (head and Content-Length body); false when the peer went away or took
// longer than the server's patience.
bool read_request(int fd, const std::atomic<bool>& stop) {
  std::string data;
  const auto deadline = Clock::now() + HostileServer::kMaxWait;
  std::size_t wanted = std::string::npos;
  char buffer[16384];
  while (!stop && Clock::now() < deadline) {
    if (wanted == std::string::npos) {
      const auto end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        wanted = end + 4 + content_length(std::string_view(data).substr(0, end + 2));
      }
    }
    if (wanted != std::string::npos && data.size() >= wanted) return true;
    if (!readable(fd, 50)) continue;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  return false;
}

}  // namespace

bool Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (stop_) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) return false;
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void Connection::wait_for_peer_close() {
  const auto deadline = Clock::now() + HostileServer::kMaxWait;
  char buffer[4096];
  while (!stop_ && Clock::now() < deadline) {
    if (!readable(fd_, 50)) continue;
    if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return;
  }
}

bool Connection::drip(std::string_view bytes, std::chrono::milliseconds interval) {
  const auto deadline = Clock::now() + HostileServer::kMaxWait;
  for (const char byte : bytes) {
    const auto next = Clock::now() + interval;
    while (!stop_ && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (stop_ || Clock::now() >= deadline || !send(std::string_view(&byte, 1))) return false;
  }
  return true;
}

void Connection::reset() {
  const linger abort_on_close{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  ::close(fd_);
  reset_ = true;
}

HostileServer::HostileServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HostileServer::~HostileServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void HostileServer::good(std::string json_utf8) {
  std::lock_guard lock(mutex_);
  good_ = true;
  good_json_ = std::move(json_utf8);
}

std::string HostileServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HostileServer::serve() {
  while (!stop_) {
    if (!readable(listen_fd_, 50)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) handle(fd);
  }
}

void HostileServer::handle(int fd) {
  Connection connection(fd, stop_);
  if (read_request(fd, stop_)) {
    ++requests_;
    bool good = false;
    std::string json;
    {
      std::lock_guard lock(mutex_);
      good = good_;
      json = good_json_;
    }
    if (good) {
      connection.send(
          http_response("200 OK", json, "Content-Type: application/json; charset=utf-8\r\n"));
    } else {
      behaviour_(connection);
    }
  }
  if (!connection.was_reset()) ::close(fd);
}

std::string http_response(std::string_view status, std::string_view body,
                          std::string_view extra_headers) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\n";
  out += extra_headers;
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace safeurl::testing_support
