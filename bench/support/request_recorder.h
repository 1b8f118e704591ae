// A loopback server on 127.0.0.1 that keeps the raw bytes of every request it gets (head and
// Content-Length body) and answers each with one fixed response, one request a connection. A
// benchmark sends one request of each side to it before timing anything and checks that the
// bytes are the same, so that a floor side is known to make the tool's request.
//
//   RequestRecorder rec("{\"code\":0,\"msg\":\"ok\"}");
//   tool_post(rec.url());  floor_post(rec.url());
//   if (rec.requests().size() != 2 || rec.requests()[0] != rec.requests()[1]) fail();
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench_support {

class RequestRecorder {
 public:
  // Serves `json_body` as a 200 application/json answer, on `port` (0: a free one). ok() is
  // false when it cannot listen there.
  explicit RequestRecorder(const std::string& json_body, std::uint16_t port = 0)
      : answer_(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: " +
            std::to_string(json_body.size()) + "\r\nConnection: close\r\n\r\n" + json_body) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t n = sizeof a;
    // A fixed port is taken over at once by whoever listens on it next (the stand-in service).
    const int on = 1;
    if (fd_ >= 0) (void)::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RequestRecorder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  RequestRecorder(const RequestRecorder&) = delete;
  RequestRecorder& operator=(const RequestRecorder&) = delete;

  bool ok() const { return port_ != 0; }

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "/safeurl/api/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request = read_request(c);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
      }
      (void)::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      // The client closes first (the answer says it may not keep the connection), so that its
      // end, not the port served here, waits out the close.
      wait_for_close(c);
      ::close(c);
    }
  }

  // Waits (up to 2 s) until the client has closed `c`.
  static void wait_for_close(int c) {
    char buf[256];
    for (;;) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0 || ::recv(c, buf, sizeof buf, 0) <= 0) return;
    }
  }

  // The head and as much body as its "Content-Length: " line announces (libcurl's spelling,
  // which both sides send).
  static std::string read_request(int c) {
    std::string in;
    char buf[4096];
    std::size_t want = std::string::npos;
    while (want == std::string::npos || in.size() < want) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t got = ::recv(c, buf, sizeof buf, 0);
      if (got <= 0) break;
      in.append(buf, static_cast<std::size_t>(got));
      const std::size_t end = in.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        std::size_t length = 0;
        const std::size_t at = in.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoull(in.substr(at + 16));
        want = end + 4 + length;
      }
    }
    return in;
  }

  std::string answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace bench_support
