// Times the seven operations against a small loopback server thread: a GET of a short answer,
// and a 64 MiB body read in 1024-byte blocks and thrown away, whose peak resident memory over
// the body size shows that the layer streams. Medians of rounds (bench/support/rounds.h);
// stdout gets one "name: value" line per figure.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/memory.h"
#include "bench/support/rounds.h"
#include "safeurl/platform/wininet/wininet.h"

namespace {

using namespace platform::wininet;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kBigBody = 64 * kMiB;

// Answers "GET /small" with 2 bytes and anything else with kBigBody bytes, one request per
// connection, from a 64 KiB block so that the server's own memory stays small.
class Server {
 public:
  Server() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      std::perror("wininet_bench: loopback server");
      std::exit(1);
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Server() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void run() {
    const std::string block(std::size_t{64} * 1024, 'x');
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(c, buf, sizeof buf, 0);
        if (got <= 0) break;
        request.append(buf, static_cast<std::size_t>(got));
      }
      bool small = request.starts_with("GET /small ");
      std::size_t size = small ? 2 : kBigBody;
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                         "\r\nConnection: close\r\n\r\n";
      bool ok = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
      for (std::size_t sent = 0; ok && sent < size;) {
        std::size_t n = std::min(block.size(), size - sent);
        ssize_t w = ::send(c, block.data(), n, MSG_NOSIGNAL);
        ok = w > 0;
        if (ok) sent += static_cast<std::size_t>(w);
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Server* g_server = nullptr;

// Bytes of the body, or 0 when anything failed.
std::size_t fetch(const char* object) {
  HINTERNET internet = InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection = InternetConnectA(internet, "127.0.0.1", g_server->port(), nullptr, nullptr,
                                          INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestA(connection, "GET", object, "HTTP/1.1", nullptr, nullptr,
                                       INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_COOKIES, 0);
  std::size_t total = 0;
  if (HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
    char block[1024];
    DWORD got = 0;
    while (InternetReadFile(request, block, sizeof block, &got) && got != 0) total += got;
    if (last_error() != ERROR_SUCCESS) total = 0;
  }
  InternetCloseHandle(internet);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Server server;
  g_server = &server;
  bench_support::Comparison small("small_get", {{"get", [] { return fetch("/small") == 2; }}});
  small.register_benchmark(1000, 20);
  std::optional<bench_support::PeakWatch> watch;
  std::vector<double> peaks;
  bench_support::Comparison big(
      "big_body",
      {{"get", [] { return fetch("/big") == kBigBody; }, [&] { watch.emplace(); },
        [&] {
          peaks.push_back(static_cast<double>(watch->grown()) / static_cast<double>(kBigBody));
        }}});
  big.register_benchmark(7);
  bench_support::run_benchmarks_to_stderr();

  if (small.ran()) std::printf("wininet_small_get_us: %.1f\n", small.median("get") * 1e6);
  if (big.ran()) {
    const auto rounds = static_cast<std::ptrdiff_t>(big.times("get").size());
    std::printf("wininet_body_64MiB_ms_per_mib: %.3f\n", big.median("get") * 1e3 / 64.0);
    std::printf("wininet_body_64MiB_peak_over_body: %.3f\n",
                bench_support::median({peaks.end() - rounds, peaks.end()}));
  }
  return small.failed() || big.failed() ? 1 : 0;
}
