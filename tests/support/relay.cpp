#include "tests/support/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <time.h>

#include <algorithm>
#include <deque>
#include <string>

namespace safeurl::testing_support {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStopCheckMs = 50;

long long thread_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

Socket connect_to(std::uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.open()) return socket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    socket.close();
  return socket;
}

void no_delay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Moves bytes from `from` to `to`, each chunk `delay` after it arrived, until `from` ends (then
// `to` is shut for writing) or the relay stops.
void pump(int from, int to, std::chrono::milliseconds delay, Clock::time_point not_before,
          const std::atomic<bool>& stopping, std::atomic<long long>& cpu_ns) {
  std::deque<std::pair<Clock::time_point, std::string>> queued;
  bool ended = false;
  long long counted = 0;
  const auto count_cpu = [&] {
    const long long now = thread_cpu_ns();
    cpu_ns += now - counted;
    counted = now;
  };
  struct AtExit {
    decltype(count_cpu)& f;
    ~AtExit() { f(); }
  } at_exit{count_cpu};
  while (!stopping.load()) {
    count_cpu();
    const Clock::time_point now = Clock::now();
    while (!queued.empty() && queued.front().first <= now) {
      if (!send_all(to, queued.front().second)) return;
      queued.pop_front();
    }
    if (ended && queued.empty()) {
      ::shutdown(to, SHUT_WR);
      return;
    }
    int wait_ms = kStopCheckMs;
    if (!queued.empty()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(queued.front().first - now);
      wait_ms = std::min<int>(wait_ms, static_cast<int>(left.count()) + 1);
    }
    pollfd fd{from, POLLIN, 0};
    if (ended || ::poll(&fd, 1, wait_ms) <= 0) {
      if (ended) ::poll(nullptr, 0, wait_ms);
      continue;
    }
    char chunk[16384];
    const ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ended = true;
      continue;
    }
    queued.emplace_back(std::max(Clock::now(), not_before) + delay,
                        std::string(chunk, static_cast<std::size_t>(n)));
  }
}

}  // namespace

struct Relay::Pipe {
  Socket client;
  Socket server;
  std::thread up;
  std::thread down;
};

Relay::Relay(std::uint16_t target_port, std::chrono::milliseconds delay)
    : target_port_(target_port), delay_(delay) {
  thread_ = std::thread([this] { run(); });
}

double Relay::cpu_seconds() const { return static_cast<double>(cpu_ns_.load()) / 1e9; }

Relay::~Relay() {
  stopping_ = true;
  thread_.join();
}

void Relay::run() {
  while (!stopping_) {
    pollfd fd{listener_.fd(), POLLIN, 0};
    if (::poll(&fd, 1, kStopCheckMs) <= 0) continue;
    Socket client(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.open()) continue;
    ++accepted_;
    auto pipe = std::make_shared<Pipe>();
    pipe->client = std::move(client);
    pipe->server = connect_to(target_port_);
    if (!pipe->server.open()) continue;
    no_delay(pipe->client.fd());
    no_delay(pipe->server.fd());
    const int c = pipe->client.fd(), s = pipe->server.fd();
    // The client's connection completed at once, but over the link its handshake takes a round
    // trip: what it sends first arrives no sooner than that round trip and one way later.
    const Clock::time_point accepted = Clock::now();
    const Clock::time_point established = accepted + 2 * delay_;
    pipe->up = std::thread(
        [this, c, s, established] { pump(c, s, delay_, established, stopping_, cpu_ns_); });
    pipe->down =
        std::thread([this, c, s, accepted] { pump(s, c, delay_, accepted, stopping_, cpu_ns_); });
    std::lock_guard guard(lock_);
    pipes_.push_back(std::move(pipe));
  }
  std::lock_guard guard(lock_);
  for (auto& pipe : pipes_) {
    pipe->up.join();
    pipe->down.join();
  }
}

}  // namespace safeurl::testing_support
