#include "tests/support/raw_server.h"

#include <poll.h>
#include <sys/socket.h>

#include "tests/support/raw_http.h"

namespace safeurl::testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// How long a wait for the socket lasts before the server's stop flag is looked at again.
constexpr int kPollMs = 20;

// Waits up to kPollMs for `events` on `fd`; the events that came, 0 on a time-out.
short wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, kPollMs) > 0 ? p.revents : 0;
}

}  // namespace

std::string Connection::read_request() {
  std::string data = std::move(pending_);
  pending_.clear();
  const auto deadline = Clock::now() + kMaxWait;
  std::size_t needed = std::string::npos;
  while (socket_.open()) {
    if (needed == std::string::npos) {
      const std::size_t head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        needed = head_end + 4 + content_length(std::string_view(data).substr(0, head_end + 2));
      }
    }
    if (needed != std::string::npos && data.size() >= needed) {
      pending_ = data.substr(needed);
      data.resize(needed);
      return data;
    }
    if (stopping() || Clock::now() > deadline) break;
    if (wait_for(socket_.fd(), POLLIN) == 0) continue;
    char chunk[16384];
    const ssize_t n = ::recv(socket_.fd(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return {};
}

bool Connection::send(std::string_view bytes) {
  auto deadline = Clock::now() + kMaxWait;
  while (!bytes.empty()) {
    if (!socket_.open() || stopping() || Clock::now() > deadline) return false;
    const short events = wait_for(socket_.fd(), POLLOUT);
    if (events == 0) continue;
    if (events & (POLLERR | POLLHUP)) return false;
    const ssize_t n = ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    deadline = Clock::now() + kMaxWait;  // a peer that keeps reading may take its time
  }
  return true;
}

void Connection::finish() {
  if (socket_.open()) ::shutdown(socket_.fd(), SHUT_WR);
}

void Connection::close() { socket_.close(); }

void Connection::reset() {
  if (!socket_.open()) return;
  const linger abort_on_close{1, 0};
  ::setsockopt(socket_.fd(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  socket_.close();
}

bool Connection::drip(std::string_view bytes, std::chrono::milliseconds interval) {
  const auto deadline = Clock::now() + kMaxWait;
  for (const char byte : bytes) {
    const auto next = Clock::now() + interval;
    while (!stopping() && Clock::now() < next) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (stopping() || Clock::now() >= deadline || !send(std::string_view(&byte, 1))) return false;
  }
  return true;
}

void Connection::wait_for_peer_close() {
  const auto deadline = Clock::now() + kMaxWait;
  while (socket_.open() && !stopping() && Clock::now() < deadline) {
    if (wait_for(socket_.fd(), POLLIN) == 0) continue;
    char chunk[4096];
    if (::recv(socket_.fd(), chunk, sizeof chunk, 0) <= 0) return;
  }
}

RawServer::RawServer(Handler handler, bool concurrent)
    : handler_(std::move(handler)), concurrent_(concurrent) {
  thread_ = std::thread([this] { run(); });
}

RawServer::~RawServer() {
  stopping_ = true;
  thread_.join();
}

std::string RawServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void RawServer::run() {
  while (!stopping_) {
    if (wait_for(listener_.fd(), POLLIN) == 0) continue;
    Socket socket(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket.open()) continue;
    ++accepted_;
    if (concurrent_) {
      connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    } else {
      serve(std::move(socket));
    }
  }
  for (std::thread& t : connections_) t.join();
}

void RawServer::serve(Socket socket) {
  Connection connection(std::move(socket), stopping_);
  for (;;) {
    const std::string request = connection.read_request();
    if (request.empty()) return;
    {
      std::lock_guard guard(lock_);
      requests_.push_back(request);
    }
    handler_(connection, request);
    if (stopping_) return;
  }
}

std::vector<std::string> RawServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::string RawServer::last_request() const {
  std::lock_guard guard(lock_);
  return requests_.empty() ? std::string() : requests_.back();
}

void RawServer::clear_requests() {
  std::lock_guard guard(lock_);
  requests_.clear();
}

}  // namespace safeurl::testing_support
