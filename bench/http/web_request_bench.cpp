// Times web_request against a cpp-httplib server on 127.0.0.1:
//  - form POSTs as the safe-URL query makes them, beside bare libcurl easy POSTs of the same
//    bytes (a fresh easy handle per POST, as web_request opens fresh handles per call);
//  - GETs of 1 KiB, 1 MiB and 64 MiB bodies: time per MiB and peak resident memory over the
//    body size.
// The server is a child process, so the memory figures are the client's alone. Google
// Benchmark's table goes to stderr; stdout gets one "name: value" line per figure.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "safeurl/http/web_request.h"

namespace {

using safeurl::Bytes;
using safeurl::web_request;

constexpr std::size_t kMiB = std::size_t{1} << 20;
const std::string kForm = "username=demo&password=demo&url=http://www.example.com/";

// The loopback service: a small JSON answer to the form, and bodies of any size made on the fly
// so that the server's own memory stays small.
class Server {
 public:
  Server() {
    server_.Post("/safeurl/api/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"code":0,"msg":"ok"})", "application/json");
    });
    server_.Get(R"(/body/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t size = std::stoull(req.matches[1]);
      res.set_content_provider(size, "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 static const std::string block(64 * 1024, 'x');
                                 (void)offset;
                                 sink.write(block.data(), std::min(length, block.size()));
                                 return true;
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The server runs in a child process, so that the memory figures are the client's alone.
int g_port = 0;
std::string url_of(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(g_port) + path;
}

// Forks the server; returns its pid and sets g_port. The child serves until `control` closes.
pid_t start_server_process(int* control) {
  int port_pipe[2];
  int control_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(control_pipe) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(port_pipe[0]);
    ::close(control_pipe[1]);
    {
      Server server;
      const int port = server.port();
      if (::write(port_pipe[1], &port, sizeof port) != sizeof port) ::_exit(1);
      char c;
      while (::read(control_pipe[0], &c, 1) > 0) {
      }
    }
    ::_exit(0);
  }
  ::close(port_pipe[1]);
  ::close(control_pipe[0]);
  if (pid < 0 || ::read(port_pipe[0], &g_port, sizeof g_port) != sizeof g_port) g_port = 0;
  ::close(port_pipe[0]);
  *control = control_pipe[1];
  return pid;
}

// Resident-set figures of this process from /proc, in bytes.
std::size_t status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}
// Starts a new peak: the high-water mark drops to the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_WebRequestPost(benchmark::State& state) {
  const std::string url = url_of("/safeurl/api/");
  for (auto _ : state) {
    Bytes answer = web_request(url, safeurl::kPost, kForm, nullptr, nullptr, nullptr, nullptr, true,
                               nullptr, {}, true);
    if (answer.empty()) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(answer);
  }
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_CurlPost(benchmark::State& state) {
  const std::string url = url_of("/safeurl/api/");
  const std::string referer = "Referer: " + url;
  curl_slist* headers = nullptr;
  for (const char* line : {"Accept: */*", referer.c_str(), "Accept-Language: zh-cn",
                           "Content-Type: application/x-www-form-urlencoded", "Expect:"}) {
    headers = curl_slist_append(headers, line);
  }
  for (auto _ : state) {
    std::string answer;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, safeurl::kDefaultUserAgent);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kForm.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(kForm.size()));
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    if (curl_easy_perform(easy) != CURLE_OK || answer.empty()) state.SkipWithError("no answer");
    curl_easy_cleanup(easy);
    benchmark::DoNotOptimize(answer);
  }
  curl_slist_free_all(headers);
}

void BM_WebRequestBody(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string url = url_of("/body/" + std::to_string(size));
  double peak_over_body = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);  // measure what the call needs, not what the allocator kept from before
    reset_peak();
    const std::size_t before = status_kb("VmRSS");
    state.ResumeTiming();
    Bytes body = web_request(url);
    state.PauseTiming();
    const std::size_t peak = status_kb("VmHWM");
    const double r = static_cast<double>(peak - std::min(peak, before)) / static_cast<double>(size);
    peak_over_body = std::max(peak_over_body, r);
    if (static_cast<std::size_t>(body.size()) != size) state.SkipWithError("short body");
    body = Bytes();
    state.ResumeTiming();
  }
  state.counters["peak_over_body"] = peak_over_body;
  state.counters["mib"] = static_cast<double>(size) / kMiB;
}

BENCHMARK(BM_WebRequestPost)->Repetitions(9)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurlPost)->Repetitions(9)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebRequestBody)
    ->Arg(1024)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Keeps what the figures need while the console reporter prints its table.
class Collector : public benchmark::ConsoleReporter {
 public:
  struct Figure {
    double real_ms = 0;
    benchmark::UserCounters counters;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const double to_ms = 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      Figure& f = figures[run.benchmark_name()];
      f.real_ms = run.GetAdjustedRealTime() * to_ms;
      f.counters = run.counters;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Figure> figures;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int control = -1;
  const pid_t server = start_server_process(&control);
  if (server < 0 || g_port == 0) {
    std::fprintf(stderr, "cannot start the loopback server\n");
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);

  Collector reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& f = reporter.figures;
  const auto post = f.find("BM_WebRequestPost/repeats:9/real_time_median");
  const auto curl = f.find("BM_CurlPost/repeats:9/real_time_median");
  if (post != f.end() && curl != f.end() && curl->second.real_ms > 0) {
    std::printf("web_request_post_median_us: %.1f\n", post->second.real_ms * 1e3);
    std::printf("curl_post_median_us: %.1f\n", curl->second.real_ms * 1e3);
    std::printf("web_request_over_curl_median_ratio: %.3f\n",
                post->second.real_ms / curl->second.real_ms);
  }
  for (const auto& [label, arg] :
       {std::pair{"1KiB", 1024}, std::pair{"1MiB", 1 << 20}, std::pair{"64MiB", 64 << 20}}) {
    const auto it = f.find("BM_WebRequestBody/" + std::to_string(arg) + "/real_time");
    if (it == f.end()) continue;
    const double mib = static_cast<double>(arg) / kMiB;
    std::printf("web_request_body_%s_ms_per_mib: %.3f\n", label, it->second.real_ms / mib);
    const auto peak = it->second.counters.find("peak_over_body");
    if (peak != it->second.counters.end()) {
      std::printf("web_request_body_%s_peak_over_body: %.2f\n", label, peak->second.value);
    }
  }
  curl_global_cleanup();
  ::close(control);
  ::waitpid(server, nullptr, 0);
  return 0;
}
