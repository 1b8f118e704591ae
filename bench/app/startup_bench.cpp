// Start-up as a user meets it: from the exec of the program to the map of its window on a real
// X server, the tool (`safeurl`) beside a separate minimal Qt Widgets program with the same
// eleven widgets (startup_bare_window, which links Qt Widgets alone), the sides taking turns.
//  - startup_to_map_ratio: the tool's median time from posix_spawn to the MapNotify of its
//    top-level window, over the minimal program's. The CPU the process has used by then, over
//    all its threads (the sum of /proc/PID/task/*/schedstat), is printed beside it.
//  - idle_rss_ratio: the resident size (VmRSS) one second after the map, the tool's over the
//    minimal program's.
// The benchmark starts its own Xvfb and stops it at the end; the children are ended (SIGTERM,
// then waited for) after each run. The benchmark, Xvfb and the children all run on the same
// three cores (sched_setaffinity before anything starts; children inherit it), printed as
// `pinned_cores`. Google Benchmark's table goes to stderr; stdout gets "name: value" lines.
// "--tool=PATH" and "--bare=PATH" time other programs in their places (a build of the tool
// without some piece, to see what that piece costs).
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include "bench/support/rounds.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

void end_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// An Xvfb of our own on a free display, which it reports through -displayfd.
class XServer {
 public:
  XServer() {
    int report[2];
    if (pipe(report) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, report[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(report[1]), "-nolisten", "tcp", "-screen",
                  "0", "1280x1024x24"},
                 environ_list(), &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    std::string number;
    char c = 0;
    pollfd fd{report[0], POLLIN, 0};
    while (poll(&fd, 1, 10000) > 0 && read(report[0], &c, 1) == 1 && c != '\n') number += c;
    close(report[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() { end_process(pid_); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }

  static std::vector<std::string> environ_list() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return env;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Watches the root window for the map of a top-level window.
class MapWatcher {
 public:
  explicit MapWatcher(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t set =
        xcb_change_window_attributes_checked(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* error = xcb_request_check(connection_, set)) {
      std::free(error);
      return;
    }
    ok_ = true;
  }
  ~MapWatcher() { xcb_disconnect(connection_); }
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;

  bool ok() const { return ok_; }

  // Drops the events of earlier children.
  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
  }

  // True when a top-level window was mapped before `deadline`.
  bool wait_map(Clock::time_point deadline) {
    pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
        std::free(event);
        if (mapped) return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms || xcb_connection_has_error(connection_) != 0) return false;
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  bool ok_ = false;
};

// CPU seconds `pid` has used, over all its threads (the first field of each thread's schedstat,
// in nanoseconds).
double cpu_seconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  double total = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
    double ns = 0;
    if (stat >> ns) total += ns * 1e-9;
  }
  closedir(dir);
  return total;
}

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

bench_support::Side side_of(Program& program, MapWatcher& watcher,
                            const std::vector<std::string>& env) {
  return bench_support::Side{program.name,
                             [&program, &watcher, &env] {
                               program.pid = spawn({program.path}, env);
                               if (program.pid <= 0) return false;
                               if (!watcher.wait_map(Clock::now() + 30s)) return false;
                               program.cpu.push_back(cpu_seconds(program.pid));
                               return true;
                             },
                             [&watcher] { watcher.drain(); },
                             [&program] {
                               if (program.pid > 0 && program.cpu.size() > program.rss.size()) {
                                 std::this_thread::sleep_for(1s);
                                 program.rss.push_back(resident_bytes(program.pid));
                               }
                               end_process(program.pid);
                               program.pid = -1;
                             }};
}

// The first three cores this process may run on, set as its (and its children's) only ones.
std::string pin_to_three_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "none";
  cpu_set_t three;
  CPU_ZERO(&three);
  std::string names;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 3; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &three);
    if (taken++ > 0) names.push_back(',');
    names.append(std::to_string(cpu));
  }
  if (sched_setaffinity(0, sizeof three, &three) != 0) return "none";
  return names;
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
  const std::string cores = pin_to_three_cores();
  XServer x;
  if (x.display().empty()) {
    std::fprintf(stderr, "startup_bench: Xvfb did not start\n");
    return 1;
  }
  MapWatcher watcher(x.display());
  if (!watcher.ok()) {
    std::fprintf(stderr, "startup_bench: cannot watch the X server %s\n", x.display().c_str());
    return 1;
  }
  // Both sides get the same environment: this one, on the benchmark's own X server.
  std::vector<std::string> env;
  for (const std::string& e : XServer::environ_list()) {
    if (e.rfind("DISPLAY=", 0) != 0 && e.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
        e.rfind("WAYLAND_DISPLAY=", 0) != 0) {
      env.push_back(e);
    }
  }
  env.push_back("DISPLAY=" + x.display());
  env.push_back("QT_QPA_PLATFORM=xcb");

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
  std::printf("startup_to_map_ratio: %.3f\n", t_tool / t_bare);
  std::printf("startup_cpu_tool_ms: %.1f\n", cpu_tool * 1e3);
  std::printf("startup_cpu_bare_ms: %.1f\n", cpu_bare * 1e3);
  std::printf("startup_cpu_ratio: %.3f\n", cpu_tool / cpu_bare);
  std::printf("idle_rss_tool_mib: %.1f\n", rss_tool / (1 << 20));
  std::printf("idle_rss_bare_mib: %.1f\n", rss_bare / (1 << 20));
  std::printf("idle_rss_ratio: %.3f\n", rss_tool / rss_bare);
  return 0;
}
