// A batch of 10,000 URLs checked against the stand-in service on loopback:
//  - safeurl-check -j 8 (the URLs on its standard input),
//  - its floor: checker_multi_floor 8 (multi_floor.cpp), the same posts at the same concurrency
//    with libcurl's multi interface and nothing else,
//  - its engine floor: checker_multi_engine_floor 8, the same with "msg" read in a script engine
//    heap of its own that loads the JSON object's script, one heap an answer, with the tool's
//    heap allocator, spread over 8 threads as the checker's engines are
//    (bench/support/engine_floor.h), so that a ratio over it shows what the checker's own code
//    adds to the engine,
//  - safeurl-check -j 1, the same batch one URL at a time,
//  - as context only, not a floor: a shell loop doing the work with the usual tools, one URL at
//    a time (iconv, curl --data-urlencode, jq: four processes a URL), over the first 1,000 URLs.
// Each side is a fresh process reading the same input and printing the same lines (checked
// before anything is timed), so starting a process is counted alike. Every party runs on the
// same three cores, the least busy ones (bench/support/cpu.h): this process pins itself before
// it starts the service, so the service, the checker and the floors share them, since the
// figures depend on the core count. The checker's sides and the floors take turns
// (bench/support/rounds.h) after one warm-up round; the shell loop runs in rounds of its own
// afterwards. Each figure is a median over the rounds; CPU is the child's user plus system time
// over all its threads. Beside them, what the driver of the layer's shared multi handle costs a
// URL: context switches (the children's, voluntary and not, median over the rounds) and futex
// calls (one more run of each side under strace -f -c, untimed; left out without strace).
//   checker_j8_urls_per_s_over_multi_floor   the checker's URLs/s over the floor's (1.0: as fast)
//   checker_j8_urls_per_s_over_engine_floor  the checker's URLs/s over the engine floor's
//   checker_j8_cpu_per_url_over_*            the checker's CPU per URL over each floor's
//   checker_j1_time_over_j8_time             the time of -j 1 over -j 8, on those three cores
//   *_context_switches_per_url, *_futex_calls_per_url   the checker's and the floor's
// Google Benchmark's table goes to stderr; stdout gets one "name: value" line per figure.
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/cpu.h"
#include "bench/support/rounds.h"
#include "safeurl/settings/build_settings.h"
#include "safeurl/tools/child_process.h"
#include "safeurl/tools/service_process.h"

namespace {

constexpr int kUrls = 10000;
constexpr int kRounds = 9;
// The shell loop takes about half a minute a round for its 1,000 URLs.
constexpr int kShellUrls = 1000;
constexpr int kContextRounds = 3;

// The shell side; $1 the service URL, $2 the user, $3 the password.
constexpr char kShellLoop[] = R"(
while IFS= read -r url; do
  gbk=$(printf '%s' "$url" | iconv -f UTF-8 -t GBK)
  printf '%s\t' "$url"
  curl -s --data-urlencode "username=$2" --data-urlencode "password=$3" \
       --data-urlencode "url=$gbk" "$1" | jq -r .msg
done
)";

// What a side's process printed over the batch, or "" when it failed.
std::string run_batch(const std::vector<std::string>& argv, const std::string& input) {
  standin::ChildProcess child(argv, {.input = input});
  if (!child.started()) return {};
  const standin::ProcessResult r = child.wait();
  return r.status == 0 ? r.out : std::string();
}

// Context switches, voluntary and not, of every child waited for so far.
long children_context_switches() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

// The futex calls of one run of `argv` over `input`, all its threads (strace -f -c); -1 without
// strace or when the run failed.
long futex_calls(const std::vector<std::string>& argv, const std::string& input) {
  const std::string strace = bench_support::program_on_path("strace");
  if (strace.empty()) return -1;
  char path[] = "/tmp/checker_bench_strace_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  std::vector<std::string> traced = {strace, "-f", "-c", "-e", "trace=futex", "-o", path};
  traced.insert(traced.end(), argv.begin(), argv.end());
  const bool ran = !run_batch(traced, input).empty();
  std::ifstream summary(path);
  long calls = -1;
  // The summary's line: "% time seconds usecs/call calls [errors] futex".
  for (std::string line; ran && std::getline(summary, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() >= 5 && words.back() == "futex") calls = std::stol(words[3]);
  }
  std::remove(path);
  return calls;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Every party on the same three cores: the service started below inherits them.
  const std::string cores = bench_support::three_cores();
  const bool pinned_all = bench_support::pin_this_process(cores);
  standin::ServiceProcess service(SAFEURL_SERVICE_EXECUTABLE);
  if (!service.ok()) {
    std::fprintf(stderr, "checker_bench: the stand-in service did not start\n");
    return 1;
  }
  std::string input;
  for (int i = 0; i < kUrls; ++i) {
    // Every tenth host is on the block list, so both answers occur.
    input += "http://";
    if (i % 10 == 0) {
      input += "blocked";
    } else {
      input += 'h';
      input += std::to_string(i);
    }
    input += ".example/page?n=";
    input += std::to_string(i);
    input += '\n';
  }
  const std::string url = service.api_url();
  const std::string check = SAFEURL_CHECK_EXECUTABLE;
  const std::vector<std::string> pin = bench_support::taskset_prefix(cores);
  const auto pinned = [&pin](std::vector<std::string> command) {
    std::vector<std::string> full = pin;
    full.insert(full.end(), command.begin(), command.end());
    return full;
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"checker_j8", pinned({check, "-j", "8", "--service", url})},
      {"multi_floor_j8", pinned({SAFEURL_MULTI_FLOOR_EXECUTABLE, url, "8"})},
      {"engine_floor_j8", pinned({SAFEURL_MULTI_ENGINE_FLOOR_EXECUTABLE, url, "8"})},
      {"checker_j1", pinned({check, "-j", "1", "--service", url})},
      {"shell_loop", pinned({"/bin/bash", "-c", kShellLoop, "bash", url, safeurl::build::kDemoUser,
                             safeurl::build::kDemoPassword})},
  };

  // Before timing: every side prints the same lines, one per URL.
  const std::string reference = run_batch(commands[0].second, input);
  if (std::count(reference.begin(), reference.end(), '\n') != kUrls) {
    std::fprintf(stderr, "checker_bench: the checker did not answer every URL\n");
    return 1;
  }
  // The shell loop's input and lines: the first kShellUrls of the batch's.
  std::size_t shell_end = 0;
  for (int i = 0; i < kShellUrls; ++i) shell_end = input.find('\n', shell_end) + 1;
  const std::string shell_input = input.substr(0, shell_end);
  std::size_t shell_lines_end = 0;
  for (int i = 0; i < kShellUrls; ++i) shell_lines_end = reference.find('\n', shell_lines_end) + 1;
  const std::string shell_reference = reference.substr(0, shell_lines_end);
  const auto input_of = [&](const std::string& name) -> const std::string& {
    return name == "shell_loop" ? shell_input : input;
  };
  for (const auto& [name, command] : commands) {
    if (run_batch(command, input_of(name)) !=
        (name == "shell_loop" ? shell_reference : reference)) {
      std::fprintf(stderr, "checker_bench: %s printed other lines\n", name.c_str());
      return 1;
    }
  }

  // CPU seconds and context switches of each side's children, run by run.
  std::vector<std::vector<double>> cpu(commands.size());
  std::vector<std::vector<double>> switches(commands.size());
  std::vector<bench_support::Side> sides;
  std::vector<bench_support::Side> context;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    bench_support::Side side{
        commands[i].first, [&, i] {
          const double before = bench_support::children_cpu_seconds();
          const long switches_before = children_context_switches();
          const bool ok = !run_batch(commands[i].second, input_of(commands[i].first)).empty();
          cpu[i].push_back(bench_support::children_cpu_seconds() - before);
          switches[i].push_back(static_cast<double>(children_context_switches() - switches_before));
          return ok;
        }};
    (commands[i].first == "shell_loop" ? context : sides).push_back(std::move(side));
  }
  bench_support::Comparison batch("check_10000_urls", std::move(sides));
  batch.register_benchmark(kRounds);
  bench_support::Comparison shell("shell_loop_1000_urls", std::move(context));
  shell.register_benchmark(kContextRounds);
  bench_support::run_benchmarks_to_stderr();
  if (!batch.ran()) return batch.failed() ? 1 : 0;

  // The children's CPU and context switches of the kept rounds (the warm-up round came first).
  const auto kept_median = [&](const std::vector<double>& all) {
    const auto n = static_cast<std::ptrdiff_t>(batch.times(commands[0].first).size());
    return bench_support::median({all.end() - std::min<std::ptrdiff_t>(n, all.size()), all.end()});
  };
  const auto cpu_per_url = [&](std::size_t i) { return kept_median(cpu[i]) / kUrls; };
  const auto switches_per_url = [&](std::size_t i) { return kept_median(switches[i]) / kUrls; };
  const double j8 = batch.median("checker_j8");
  const double floor = batch.median("multi_floor_j8");
  const double engine_floor = batch.median("engine_floor_j8");
  const double j1 = batch.median("checker_j1");
  std::printf("pinned_cores: %s\n", pinned_all ? cores.c_str() : "none");
  std::printf("checker_j8_urls_per_s: %.0f\n", kUrls / j8);
  std::printf("multi_floor_j8_urls_per_s: %.0f\n", kUrls / floor);
  std::printf("checker_j8_urls_per_s_over_multi_floor: %.3f\n", floor / j8);
  std::printf("checker_j8_cpu_per_url_us: %.1f\n", cpu_per_url(0) * 1e6);
  std::printf("multi_floor_j8_cpu_per_url_us: %.1f\n", cpu_per_url(1) * 1e6);
  std::printf("checker_j8_cpu_per_url_over_multi_floor: %.3f\n", cpu_per_url(0) / cpu_per_url(1));
  std::printf("engine_floor_j8_urls_per_s: %.0f\n", kUrls / engine_floor);
  std::printf("checker_j8_urls_per_s_over_engine_floor: %.3f\n", engine_floor / j8);
  std::printf("engine_floor_j8_cpu_per_url_us: %.1f\n", cpu_per_url(2) * 1e6);
  std::printf("checker_j8_cpu_per_url_over_engine_floor: %.3f\n", cpu_per_url(0) / cpu_per_url(2));
  std::printf("checker_j1_urls_per_s: %.0f\n", kUrls / j1);
  std::printf("checker_j1_time_over_j8_time: %.2f\n", j1 / j8);
  std::printf("checker_j8_context_switches_per_url: %.2f\n", switches_per_url(0));
  std::printf("multi_floor_j8_context_switches_per_url: %.2f\n", switches_per_url(1));
  const long checker_futex = futex_calls(commands[0].second, input);
  const long floor_futex = futex_calls(commands[1].second, input);
  if (checker_futex >= 0 && floor_futex >= 0) {
    std::printf("checker_j8_futex_calls_per_url: %.2f\n",
                static_cast<double>(checker_futex) / kUrls);
    std::printf("multi_floor_j8_futex_calls_per_url: %.2f\n",
                static_cast<double>(floor_futex) / kUrls);
  }
  if (shell.ran()) {
    // Context: what the job costs done by hand; not a floor.
    std::printf("context_shell_loop_urls_per_s: %.0f\n", kShellUrls / shell.median("shell_loop"));
  }
  return shell.failed() ? 1 : 0;
}
