// A batch of 1,000 URLs checked against the stand-in service on loopback, three ways:
//  - safeurl-check -j 8 (the URLs on its standard input),
//  - safeurl-check -j 1, the same batch one URL at a time,
//  - a shell loop doing the same work with the usual tools, one URL at a time: iconv turns the
//    URL into the GBK bytes the service reads its form in, curl --data-urlencode posts the form,
//    jq reads "msg" out of the answer; it prints the checker's own lines.
// Each side is a fresh process reading the same input and printing the same lines (checked
// before anything is timed), so starting a process is counted alike. The three take turns
// (bench/support/rounds.h) after one warm-up round; each figure is a median over the rounds.
// Google Benchmark's table goes to stderr; stdout gets one "name: value" line per figure.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/rounds.h"
#include "safeurl/app/build_settings.h"
#include "safeurl/tools/child_process.h"
#include "safeurl/tools/service_process.h"

namespace {

constexpr int kUrls = 1000;
// A round takes about half a minute, nearly all of it the shell loop's.
constexpr int kRounds = 7;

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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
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
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"checker_j8", {check, "-j", "8", "--service", url}},
      {"checker_j1", {check, "-j", "1", "--service", url}},
      {"shell_loop",
       {"/bin/bash", "-c", kShellLoop, "bash", url, safeurl::build::kDemoUser,
        safeurl::build::kDemoPassword}},
  };

  // Before timing: every side prints the same lines, one per URL.
  const std::string reference = run_batch(commands[0].second, input);
  if (std::count(reference.begin(), reference.end(), '\n') != kUrls) {
    std::fprintf(stderr, "checker_bench: the checker did not answer every URL\n");
    return 1;
  }
  for (const auto& [name, command] : commands) {
    if (run_batch(command, input) != reference) {
      std::fprintf(stderr, "checker_bench: %s printed other lines\n", name.c_str());
      return 1;
    }
  }

  std::vector<bench_support::Side> sides;
  for (const auto& [name, command] : commands) {
    sides.push_back({name, [&command, &input] { return !run_batch(command, input).empty(); }});
  }
  bench_support::Comparison batch("check_1000_urls", std::move(sides));
  batch.register_benchmark(kRounds);
  bench_support::run_benchmarks_to_stderr();
  if (!batch.ran()) return batch.failed() ? 1 : 0;

  const double j8 = batch.median("checker_j8");
  const double j1 = batch.median("checker_j1");
  const double shell = batch.median("shell_loop");
  std::printf("checker_j8_1000_urls_s: %.3f\n", j8);
  std::printf("checker_j1_1000_urls_s: %.3f\n", j1);
  std::printf("shell_loop_1000_urls_s: %.3f\n", shell);
  std::printf("checker_j1_over_j8_ratio: %.2f\n", j1 / j8);
  std::printf("shell_loop_over_checker_j8_ratio: %.2f\n", shell / j8);
  return 0;
}
