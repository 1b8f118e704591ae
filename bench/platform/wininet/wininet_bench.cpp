// Times the seven operations against a small loopback server thread: a GET of a short answer,
// and a 64 MiB body read in 1024-byte blocks and thrown away, whose peak resident memory over
// the body size shows that the layer streams. Google Benchmark's table goes to stderr; stdout
// gets one "name: value" line per figure.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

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
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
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
    const std::string block(64 * 1024, 'x');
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

std::size_t status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  return 0;
}

void BM_SmallGet(benchmark::State& state) {
  for (auto _ : state)
    if (fetch("/small") != 2) state.SkipWithError("no answer");
}

void BM_BigBody(benchmark::State& state) {
  double peak_over_body = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark restarts here
    const std::size_t before = status_bytes("VmRSS");
    state.ResumeTiming();
    std::size_t got = fetch("/big");
    state.PauseTiming();
    const std::size_t peak = status_bytes("VmHWM");
    peak_over_body = std::max(peak_over_body, static_cast<double>(peak - std::min(peak, before)) /
                                                  static_cast<double>(kBigBody));
    if (got != kBigBody) state.SkipWithError("short body");
    state.ResumeTiming();
  }
  state.counters["peak_over_body"] = peak_over_body;
}

BENCHMARK(BM_SmallGet)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BigBody)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto& f = figures[run.benchmark_name()];
      f.first = run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      f.second = run.counters;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::pair<double, benchmark::UserCounters>> figures;  // ms, counters
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Server server;
  g_server = &server;
  Collector reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& f = reporter.figures;
  if (auto it = f.find("BM_SmallGet/repeats:5/real_time_median"); it != f.end())
    std::printf("wininet_small_get_median_us: %.1f\n", it->second.first * 1e3);
  if (auto it = f.find("BM_BigBody/iterations:3/real_time"); it != f.end()) {
    std::printf("wininet_body_64MiB_ms_per_mib: %.3f\n", it->second.first / 64.0);
    if (auto peak = it->second.second.find("peak_over_body"); peak != it->second.second.end())
      std::printf("wininet_body_64MiB_peak_over_body: %.3f\n", peak->second.value);
  }
  return 0;
}
