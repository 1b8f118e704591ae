#include "capture_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "safeurl/platform/encoding/ascii.h"

namespace safeurl::testing_support {
namespace {

int listening_socket(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen");
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// Waits up to `ms` for `fd` to become readable.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = platform::encoding::ascii_lower(c);
  return out;
}

// The value of Content-Length in a header block, 0 when there is none.
std::size_t content_length(std::string_view head) {
  const std::string h = lower(head);
  const std::size_t at = h.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::strtoul(h.c_str() + at + 17, nullptr, 10);
}

// Reads one request: the head up to the blank line, then Content-Length bytes of body.
std::string read_request(int fd) {
  std::string data;
  char buf[4096];
  std::size_t wanted = std::string::npos;
  while (data.size() < wanted) {
    if (!readable(fd, 5000)) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    const std::size_t end = data.find("\r\n\r\n");
    if (wanted == std::string::npos && end != std::string::npos) {
      wanted = end + 4 + content_length(std::string_view(data).substr(0, end + 2));
    }
  }
  return data;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

CaptureServer::CaptureServer(std::vector<Reply> replies) : replies_(std::move(replies)) {
  listen_fd_ = listening_socket(&port_);
  thread_ = std::thread([this] { serve(); });
}

CaptureServer::CaptureServer(std::string response)
    : CaptureServer(std::vector<Reply>{Reply{std::move(response)}}) {}

CaptureServer::~CaptureServer() {
  stop_ = true;
  thread_.join();
  for (const int fd : stalled_) ::close(fd);
  ::close(listen_fd_);
}

std::string CaptureServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> CaptureServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void CaptureServer::serve() {
  std::size_t served = 0;
  while (!stop_) {
    if (!readable(listen_fd_, 20)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request = read_request(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(std::move(request));
    }
    answer(fd, replies_[std::min(served, replies_.size() - 1)]);
    ++served;
  }
}

void CaptureServer::answer(int fd, const Reply& reply) {
  send_all(fd, reply.bytes);
  switch (reply.ending) {
    case Ending::kClose:
      ::shutdown(fd, SHUT_WR);
      // Let the client read to the end before the socket goes.
      while (readable(fd, 2000)) {
        char buf[1024];
        if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
      }
      ::close(fd);
      break;
    case Ending::kReset: {
      linger abort_now{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
      ::close(fd);
      break;
    }
    case Ending::kStall:
      stalled_.push_back(fd);
      break;
  }
}

std::string http_response(std::string_view status, std::string_view body,
                          std::string_view extra_headers) {
  std::string r = "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(extra_headers);
  r += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  r += body;
  return r;
}

ParsedRequest parse_request(std::string_view raw) {
  ParsedRequest out;
  const std::size_t head_end = raw.find("\r\n\r\n");
  std::string_view head = raw.substr(0, head_end);
  if (head_end != std::string_view::npos) out.body = std::string(raw.substr(head_end + 4));
  bool first = true;
  while (!head.empty()) {
    const std::size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    if (first) {
      out.request_line = std::string(line);
      first = false;
    } else {
      out.header_lines.emplace_back(line);
    }
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  }
  return out;
}

int unused_port() {
  int port = 0;
  ::close(listening_socket(&port));
  return port;
}

}  // namespace safeurl::testing_support
