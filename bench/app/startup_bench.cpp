// Start-up as a user meets it: from the exec of the program to the map of its window on a real
// X server, the tool (`safeurl`) beside a separate minimal Qt Widgets program with the same
// eleven widgets (startup_bare_window, which links Qt Widgets alone), the sides taking turns.
//  - startup_to_map_tool_over_bare_window: the tool's median time from posix_spawn to the MapNotify
//  of its
//    top-level window, over the minimal program's. The CPU the process has used by then, over
//    all its threads (its CPU-time clock, bench/support/cpu.h), is printed beside it.
//  - idle_rss_tool_over_bare_window: the resident size (VmRSS) one second after the map, the tool's
//  over the
//    minimal program's.
// The benchmark starts its own Xvfb and stops it at the end; the children are ended (SIGTERM,
// then waited for) after each run. The benchmark, Xvfb and the children all run on the same
// three cores (sched_setaffinity before anything starts; children inherit it), printed as
// `pinned_cores`. Google Benchmark's table goes to stderr; stdout gets "name: value" lines.
// "--tool=PATH" and "--bare=PATH" time other programs in their places (a build of the tool
// without some piece, to see what that piece costs).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/cpu.h"
#include "bench/support/rounds.h"
#include "bench/support/x_server.h"

namespace {

using namespace std::chrono_literals;
using bench_support::XClock;

// The resident size of `pid` in bytes (VmRSS), 0 when it cannot be read.
double resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) * 1024;
  }
  return 0;
}

// One side: a program started, timed to its map, its CPU read then and its memory a second
// later.
struct Program {
  std::string name;
  std::string path;
  pid_t pid = -1;
  std::vector<double> cpu;
  std::vector<double> rss;
};

bench_support::Side side_of(Program& program, bench_support::RootWatch& watcher,
                            const std::vector<std::string>& env) {
  return bench_support::Side{program.name,
                             [&program, &watcher, &env] {
                               program.pid = bench_support::spawn({program.path}, env);
                               if (program.pid <= 0) return false;
                               if (!watcher.wait_map(XClock::now() + 30s)) return false;
                               const double cpu = bench_support::process_cpu_seconds(program.pid);
                               program.cpu.push_back(cpu);
                               return cpu >= 0;
                             },
                             [&watcher] { watcher.drain(); },
                             [&program] {
                               if (program.pid > 0 && program.cpu.size() > program.rss.size()) {
                                 std::this_thread::sleep_for(1s);
                                 program.rss.push_back(resident_bytes(program.pid));
                               }
                               bench_support::end_process(program.pid);
                               program.pid = -1;
                             }};
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string tool_path = SAFEURL_TOOL_EXECUTABLE;
  std::string bare_path = SAFEURL_BARE_WINDOW_EXECUTABLE;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--tool=", 7) == 0) tool_path = argv[i] + 7;
    if (std::strncmp(argv[i], "--bare=", 7) == 0) bare_path = argv[i] + 7;
  }
  // The benchmark, Xvfb and the children all run on three cores: started after this, they
  // inherit it.
  std::string cores = bench_support::three_cores();
  if (!bench_support::pin_this_process(cores)) cores = "none";
  bench_support::XServer x;
  if (x.display().empty()) {
    std::fprintf(stderr, "startup_bench: Xvfb did not start\n");
    return 1;
  }
  bench_support::RootWatch watcher(x.display());
  if (!watcher.ok()) {
    std::fprintf(stderr, "startup_bench: cannot watch the X server %s\n", x.display().c_str());
    return 1;
  }
  // Both sides get the same environment: this one, on the benchmark's own X server.
  const std::vector<std::string> env = bench_support::x_client_environment(x.display());

  Program tool{.name = "tool", .path = tool_path, .pid = -1, .cpu = {}, .rss = {}};
  Program bare{.name = "bare", .path = bare_path, .pid = -1, .cpu = {}, .rss = {}};
  bench_support::Comparison startup("startup_to_map",
                                    {side_of(tool, watcher, env), side_of(bare, watcher, env)});
  startup.register_benchmark(15, 2);
  bench_support::run_benchmarks_to_stderr();
  if (!startup.ran()) return startup.failed() ? 1 : 0;

  // The warm-up rounds' samples are not kept by the comparison; drop them here alike.
  const auto kept = [&startup](const std::vector<double>& all) {
    const std::size_t n = startup.times("tool").size();
    return std::vector<double>(all.end() - static_cast<std::ptrdiff_t>(n), all.end());
  };
  const double t_tool = startup.median("tool");
  const double t_bare = startup.median("bare");
  const double cpu_tool = bench_support::median(kept(tool.cpu));
  const double cpu_bare = bench_support::median(kept(bare.cpu));
  const double rss_tool = bench_support::median(kept(tool.rss));
  const double rss_bare = bench_support::median(kept(bare.rss));
  std::printf("pinned_cores: %s\n", cores.c_str());
  std::printf("startup_to_map_tool_ms: %.1f\n", t_tool * 1e3);
  std::printf("startup_to_map_bare_ms: %.1f\n", t_bare * 1e3);
  std::printf("startup_to_map_tool_over_bare_window: %.3f\n", t_tool / t_bare);
  std::printf("startup_cpu_tool_ms: %.1f\n", cpu_tool * 1e3);
  std::printf("startup_cpu_bare_ms: %.1f\n", cpu_bare * 1e3);
  std::printf("startup_cpu_tool_over_bare_window: %.3f\n", cpu_tool / cpu_bare);
  std::printf("idle_rss_tool_mib: %.1f\n", rss_tool / (1 << 20));
  std::printf("idle_rss_bare_mib: %.1f\n", rss_bare / (1 << 20));
  std::printf("idle_rss_tool_over_bare_window: %.3f\n", rss_tool / rss_bare);
  return 0;
}
