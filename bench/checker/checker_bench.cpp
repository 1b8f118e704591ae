// A batch of 1,000 URLs checked against the stand-in service on loopback, three ways:
//  - safeurl-check -j 8 (the URLs on its standard input),
//  - safeurl-check -j 1, the same batch one URL at a time,
//  - a shell loop doing the same work with the usual tools, one URL at a time: iconv turns the
//    URL into the GBK bytes the service's form is read in, curl --data-urlencode posts the
//    form, jq reads "msg" out of the answer; it prints the checker's own lines.
// Each side is a fresh process reading the same input and printing the same lines (checked
// before timing), so the start of the process is counted alike. Every round runs the three,
// the one that starts the round changing from round to round; the figures are medians.
// Google Benchmark's table goes to stderr; stdout gets one "name: value" line per figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "safeurl/app/build_settings.h"
#include "safeurl/tools/child_process.h"
#include "safeurl/tools/service_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUrls = 1000;
constexpr int kRounds = 3;

// The shell side; $1 the service URL, $2 the user, $3 the password.
constexpr char kShellLoop[] = R"(
while IFS= read -r url; do
  gbk=$(printf '%s' "$url" | iconv -f UTF-8 -t GBK)
  msg=$(curl -s --data-urlencode "username=$2" --data-urlencode "password=$3" \
          --data-urlencode "url=$gbk" "$1" | jq -r .msg)
  printf '%s\t%s\n' "$url" "$msg"
done
)";

struct Side {
  const char* name;
  std::vector<std::string> argv;
  std::vector<double> seconds;
};

std::string g_input;
std::vector<Side> g_sides;

// Runs one side over the batch; its output, or "" when it failed.
std::string run_side(const Side& side) {
  standin::ChildProcess child(side.argv, {.input = g_input});
  if (!child.started()) return {};
  const standin::ProcessResult r = child.wait();
  return r.status == 0 ? r.out : std::string();
}

void BM_CheckBatch(benchmark::State& state) {
  // Before timing: every side prints the same lines, one per URL.
  const std::string reference = run_side(g_sides[0]);
  if (std::count(reference.begin(), reference.end(), '\n') != kUrls) {
    state.SkipWithError("the checker did not answer every URL");
    return;
  }
  for (const Side& side : g_sides) {
    if (run_side(side) != reference) {
      state.SkipWithError((std::string(side.name) + " printed other lines").c_str());
      return;
    }
  }
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < g_sides.size(); ++k) {
      Side& side = g_sides[(first + k) % g_sides.size()];
      const auto start = Clock::now();
      const bool ok = !run_side(side).empty();
      side.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (!ok) {
        state.SkipWithError((std::string(side.name) + " failed").c_str());
        return;
      }
    }
    first = (first + 1) % g_sides.size();
  }
}
BENCHMARK(BM_CheckBatch)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(kRounds);

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  standin::ServiceProcess service(SAFEURL_SERVICE_EXECUTABLE);
  if (!service.ok()) {
    std::fprintf(stderr, "checker_bench: the stand-in service did not start\n");
    return 1;
  }
  for (int i = 0; i < kUrls; ++i) {
    // Every tenth host is on the block list, so both answers occur.
    g_input += "http://" + std::string(i % 10 == 0 ? "blocked" : "h" + std::to_string(i)) +
               ".example/page?n=" + std::to_string(i) + "\n";
  }
  const std::string url = service.api_url();
  const std::string check = SAFEURL_CHECK_EXECUTABLE;
  g_sides = {
      {"checker_j8", {check, "-j", "8", "--service", url}, {}},
      {"checker_j1", {check, "-j", "1", "--service", url}, {}},
      {"shell_loop",
       {"/bin/bash", "-c", kShellLoop, "bash", url, safeurl::build::kDemoUser,
        safeurl::build::kDemoPassword},
       {}},
  };

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double j8 = median(g_sides[0].seconds);
  const double j1 = median(g_sides[1].seconds);
  const double shell = median(g_sides[2].seconds);
  if (j8 <= 0 || j1 <= 0 || shell <= 0) return 1;
  std::printf("checker_j8_%d_urls_s: %.3f\n", kUrls, j8);
  std::printf("checker_j1_%d_urls_s: %.3f\n", kUrls, j1);
  std::printf("shell_loop_%d_urls_s: %.3f\n", kUrls, shell);
  std::printf("checker_j1_over_j8_ratio: %.2f\n", j1 / j8);
  std::printf("shell_loop_over_checker_j8_ratio: %.2f\n", shell / j8);
  return 0;
}
