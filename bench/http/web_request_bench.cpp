// web_request against a cpp-httplib server on 127.0.0.1, in two comparisons whose sides take
// turns:
//  - the safe-URL query's form POST beside the floor, bare libcurl with the options that shape
//    the request the tool's HTTP layer sends, one handle kept (bench/support/curl_floor.h), after a
//    check that both send the same bytes;
//  - GETs of a 16 MiB and a 64 MiB body: time, and the peak of resident memory over the body;
//  - the whole check (check_safe_url) of a 1 MiB answer: the peak of resident memory over it.
// The server is a child process, so the memory figures are the client's alone. Prints
//   web_request_time_over_curl_floor and web_request_cpu_over_curl_floor (CPU over all threads,
//   the layer's driver included), web_request_peak_over_body_16M / _64M,
//   web_request_per_byte_64M_over_16M, check_peak_over_answer_1M, and the medians behind them.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/curl_floor.h"
#include "bench/support/memory.h"
#include "bench/support/request_recorder.h"
#include "bench/support/rounds.h"
#include "safeurl/http/web_request.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/query/check.h"

namespace {

using safeurl::Bytes;

constexpr std::size_t kMiB = std::size_t{1} << 20;
const std::string kForm = "username=demo&password=demo123&url=http%3A%2F%2Fwww.example.com%2F";
const std::string kAnswer = R"({"code":0,"msg":"ok"})";
// A JSON answer of exactly 1 MiB, the check's cap: its "msg" fills it.
const std::string kMiBAnswer = R"({"code":0,"msg":")" + std::string(kMiB - 19, 'a') + R"("})";

// Serves the POST with kAnswer and GET /body/<n> with n bytes made on the fly from one 64 KiB
// block, so that the server's own memory stays small; until `control` reaches its end.
void serve(int port_pipe, int control) {
  httplib::Server server;
  // The answer's head and body go out as two writes. With Nagle's algorithm on, the body waits
  // for the acknowledgement of the head, which a client in delayed-acknowledgement mode holds
  // back for 40 ms; whether a connection is in that mode depends on how long it sat idle, so the
  // alternating sides would not meet it alike. Servers worth measuring against send at once.
  server.set_tcp_nodelay(true);
  server.Post("/safeurl/api/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kAnswer, "application/json");
  });
  server.Post("/answer/1M/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kMiBAnswer, "application/json");
  });
  server.Get(R"(/body/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const std::size_t size = std::stoull(req.matches[1]);
    res.set_content_provider(size, "application/octet-stream",
                             [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                               static const std::string block(std::size_t{64} * 1024, 'x');
                               sink.write(block.data(), std::min(length, block.size()));
                               return true;
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread loop([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (::write(port_pipe, &port, sizeof port) != sizeof port) ::_exit(1);
  char c;
  while (::read(control, &c, 1) > 0) {
  }
  server.stop();
  loop.join();
}

// The server in a child process; it stops when the holder goes.
class ServerProcess {
 public:
  ServerProcess() {
    int port_pipe[2];
    int control_pipe[2];
    if (::pipe(port_pipe) != 0) return;
    if (::pipe(control_pipe) != 0) {
      ::close(port_pipe[0]);
      ::close(port_pipe[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(port_pipe[0]);
      ::close(control_pipe[1]);
      serve(port_pipe[1], control_pipe[0]);
      ::_exit(0);
    }
    ::close(port_pipe[1]);
    ::close(control_pipe[0]);
    control_ = control_pipe[1];
    if (pid_ < 0 || ::read(port_pipe[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(port_pipe[0]);
  }
  ~ServerProcess() {
    if (control_ >= 0) ::close(control_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool ok() const { return port_ > 0; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  int port_ = 0;
};

// The query's POST as the tool makes it.
Bytes tool_post(const std::string& url) {
  return safeurl::web_request(url, safeurl::kPost, kForm, nullptr, nullptr, nullptr, nullptr, true,
                              nullptr, {}, true);
}

// True when the tool and the floor send the same bytes to a recorder.
bool same_request() {
  bench_support::RequestRecorder recorder(kAnswer);
  bench_support::FloorPost floor(recorder.url());
  std::string answer;
  const bool exchanged = !tool_post(recorder.url()).empty() && floor.run(kForm, &answer);
  const std::vector<std::string> seen = recorder.requests();
  if (exchanged && seen.size() == 2 && seen[0] == seen[1]) return true;
  std::fprintf(stderr, "web_request_bench: the floor's request differs from the tool's\n");
  for (const std::string& r : seen) std::fprintf(stderr, "---\n%s\n", r.c_str());
  return false;
}

// One side of the body comparison: a GET of `size` bytes, with the rise of resident memory it
// caused over the body size noted after each run.
struct BodyGet {
  BodyGet(const ServerProcess& server, std::size_t n)
      : url(server.url("/body/" + std::to_string(n))), size(n) {}

  bench_support::Side side(const char* name) {
    return {name,
            [this] {
              body = safeurl::web_request(url);
              return static_cast<std::size_t>(body.size()) == size;
            },
            [this] { watch.emplace(); },
            [this] {
              peaks.push_back(static_cast<double>(watch->grown()) / static_cast<double>(size));
              body = Bytes();
            }};
  }

  std::string url;
  std::size_t size;
  Bytes body;
  std::optional<bench_support::PeakWatch> watch;
  std::vector<double> peaks;
};

// The whole check of a 1 MiB answer, with the rise of resident memory over the answer's size.
struct AnswerCheck {
  explicit AnswerCheck(const ServerProcess& server) {
    options.service_url = server.url("/answer/1M/");
  }

  bench_support::Side side(const char* name) {
    return {name,
            [this] {
              const safeurl::CheckResult result = safeurl::check_safe_url(input, options);
              return result.failure == safeurl::CheckFailure::kNone &&
                     static_cast<std::size_t>(result.msg.size()) == kMiB - 19;
            },
            [this] { watch.emplace(); },
            [this] {
              peaks.push_back(static_cast<double>(watch->grown()) /
                              static_cast<double>(kMiBAnswer.size()));
            }};
  }

  safeurl::CheckInput input{"demo", "demo123", "http://www.example.com/"};
  safeurl::CheckOptions options;
  std::optional<bench_support::PeakWatch> watch;
  std::vector<double> peaks;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  platform::stream::register_component();
  platform::script::register_component();
  ServerProcess server;
  if (!server.ok()) {
    std::fprintf(stderr, "web_request_bench: cannot start the loopback server\n");
    return 1;
  }
  if (!same_request()) return 1;

  const std::string api = server.url("/safeurl/api/");
  bench_support::FloorPost floor(api);
  std::string floor_answer;
  bench_support::Comparison post(
      "post", {{"web_request", [&] { return !tool_post(api).empty(); }},
               {"curl", [&] { return floor.run(kForm, &floor_answer) && !floor_answer.empty(); }}});
  post.register_benchmark(1500, 50);

  BodyGet small(server, 16 * kMiB);
  BodyGet large(server, 64 * kMiB);
  bench_support::Comparison bodies("body", {small.side("16M"), large.side("64M")});
  bodies.register_benchmark(15);
  AnswerCheck answer(server);
  bench_support::Comparison answers("answer", {answer.side("check_1M")});
  answers.register_benchmark(21);
  bench_support::run_benchmarks_to_stderr();

  if (post.ran()) {
    std::printf("web_request_post_us: %.1f\n", post.median("web_request") * 1e6);
    std::printf("curl_floor_post_us: %.1f\n", post.median("curl") * 1e6);
    std::printf("web_request_time_over_curl_floor: %.3f\n",
                post.median("web_request") / post.median("curl"));
    std::printf("web_request_cpu_us: %.1f\n", post.cpu_median("web_request") * 1e6);
    std::printf("curl_floor_cpu_us: %.1f\n", post.cpu_median("curl") * 1e6);
    std::printf("web_request_cpu_over_curl_floor: %.3f\n",
                post.cpu_median("web_request") / post.cpu_median("curl"));
  }
  if (bodies.ran()) {
    const double t16 = bodies.median("16M");
    const double t64 = bodies.median("64M");
    std::printf("web_request_body_16M_ms: %.2f\n", t16 * 1e3);
    std::printf("web_request_body_64M_ms: %.2f\n", t64 * 1e3);
    // The peaks of the kept rounds: the last ones noted (the warm-up's come first).
    const std::size_t rounds = bodies.times("16M").size();
    const auto kept = [rounds](const std::vector<double>& all) {
      return bench_support::median({all.end() - static_cast<std::ptrdiff_t>(rounds), all.end()});
    };
    std::printf("web_request_peak_over_body_16M: %.3f\n", kept(small.peaks));
    std::printf("web_request_peak_over_body_64M: %.3f\n", kept(large.peaks));
    std::printf("web_request_per_byte_64M_over_16M: %.3f\n", t64 / (4 * t16));
  }
  if (answers.ran()) {
    const std::size_t rounds = answers.times("check_1M").size();
    std::printf("check_peak_over_answer_1M: %.3f\n",
                bench_support::median({answer.peaks.end() - static_cast<std::ptrdiff_t>(rounds),
                                       answer.peaks.end()}));
  }
  curl_global_cleanup();
  return post.failed() || bodies.failed() || answers.failed() ? 1 : 0;
}
