// A press of 生成, the cost a user feels, beside its floors: a real click of the button, given to
// the X server as a user's (XTest), until the window's caption changes (the PropertyNotify of
// its _NET_WM_NAME), against the stand-in service on loopback. Three programs, each its own
// binary, started as a user starts them on an X server of the benchmark's own (Xvfb) and
// pressed from outside:
//  - the tool (`safeurl`, the executable as built), which queries the service URL of its build;
//  - the floor (press_floor.cpp): the tool's window, made by the tool's loader from its
//    description, doing the same exchange in the least way: iconv, bare libcurl with the
//    options the tool sets, nlohmann-json;
//  - the engine floor (press_engine_floor): the floor with "msg" read in a script engine heap of
//    its own that loads the JSON object's script, one heap a press
//    (bench/support/engine_floor.h), so that a ratio over it shows what the tool's own code adds
//    to the engine the JSON object needs.
// Before timing, one press of each against a recorder on the service's port checks that all
// three send the same bytes. Every program keeps its connection from one press to the next.
//
// Each run is a fresh process of one program. Every party of a run (the program, the X server
// it draws on, the stand-in service it asks, and this benchmark, which presses and watches) runs
// on the same three cores, the least busy ones (bench/support/cpu.h): the benchmark pins itself
// before it starts anything, so the X server's work for each program is both counted in time and
// competing with it as it would on a user's machine. The programs take turns
// (bench/support/rounds.h). Once its window is mapped and answers a ping
// (_NET_WM_PING: it takes input), the pointer is put on the button and the window is pressed
// once (the first press: whatever a program sets up for its first query, libcurl's global
// set-up and the first connection among it; the floors do nothing of it ahead), then steadily,
// each next press once the window answers a ping again. The CPU per steady press is the process's
// CPU-time clock (user plus system over all its threads, read from outside: bench/support/cpu.h)
// from the first press's end to 200 ms after the last press, idle time and any helper's work
// included. The presses come back to back and 200 ms apart (the names end in "_200ms_apart"), so
// that work done ahead in idle time is seen both ways. Each program appends the answer to its
// caption at every press, as the tool does, so the captions grow alike.
//   press_to_caption_tool_over_floor         the tool's median steady press over the floor's
//   press_cpu_tool_over_floor                the tool's CPU per press over the floor's
//   first_press_tool_over_floor              the tool's first press over the floor's
//   press_to_caption_tool_over_engine_floor  the same three over the engine floor's
//   press_cpu_tool_over_engine_floor
//   first_press_tool_over_engine_floor
// Google Benchmark's table goes to stderr; stdout gets "name: value" lines.
// "--side=tool|floor|engine_floor --presses=N" starts that program alone and presses it N times
// after the first press, printing its three figures, for a profiler:
// "--under='valgrind --tool=callgrind'" puts a command in front of it (split at spaces; the
// waits grow to a minute). A count over a run of N presses less that of a run of 0 is the cost
// of N steady presses. (Under a profiler that starts the program as its child, perf say, the
// CPU figure is the profiler's own.)
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/cpu.h"
#include "bench/support/request_recorder.h"
#include "bench/support/rounds.h"
#include "bench/support/x_server.h"
#include "safeurl/app/window_description.h"
#include "safeurl/query/service_url.h"
#include "safeurl/tools/service_process.h"

namespace {

using namespace std::chrono_literals;
using bench_support::XClock;

// The spacing of presses: back to back (the next press as soon as the window takes one), or
// with 200 ms of idle time before each press. Work a window does ahead in idle time counts only
// where both are shown.
constexpr auto kApart = 200ms;
// Idle time after the last press that the CPU figure still counts, so that work a press leaves
// for later (on a helper thread, say) is counted too.
constexpr auto kSettle = 200ms;

// The three programs.
struct Program {
  std::string name;  // the side's name, "tool", "floor" or "engine_floor"
  std::vector<std::string> command;
};

// The generate button's centre in the client area, from the window description.
std::optional<std::pair<int, int>> button_centre() {
  for (const safeurl::UnitDescription& unit : safeurl::main_window_description()) {
    if (unit.name != nullptr && std::strcmp(unit.name, safeurl::unit_names::kGenerateButton) == 0) {
      return std::pair{unit.x + unit.width / 2, unit.y + unit.height / 2};
    }
  }
  return std::nullopt;
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// One program's window on the benchmark's X server, pressed from outside. The process is ended
// (its window closed, as a user closes it) when the holder goes.
class PressedWindow {
 public:
  PressedWindow(bench_support::RootWatch& x, const std::vector<std::string>& command,
                const std::vector<std::string>& env, std::chrono::seconds wait)
      : x_(x), c_(x.connection()), wait_(wait) {
    x_.drain();
    pid_ = bench_support::spawn(command, env);
    if (pid_ <= 0) return;
    const std::optional<xcb_window_t> mapped = x_.wait_map(XClock::now() + wait_);
    const std::optional<std::pair<int, int>> centre = button_centre();
    if (!mapped || !centre) {
      failure_ = "no window was mapped";
      return;
    }
    window_ = *mapped;
    caption_atom_ = intern(c_, "_NET_WM_NAME");
    protocols_atom_ = intern(c_, "WM_PROTOCOLS");
    ping_atom_ = intern(c_, "_NET_WM_PING");
    delete_atom_ = intern(c_, "WM_DELETE_WINDOW");
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, window_, XCB_CW_EVENT_MASK, &mask);
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, window_, x_.root(), 0, 0), nullptr);
    if (at == nullptr) {
      failure_ = "the window has no place";
      return;
    }
    // The pointer rests on the button from now on, so that a press is a press and release alone.
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_.root(),
                        static_cast<int16_t>(at->dst_x + centre->first),
                        static_cast<int16_t>(at->dst_y + centre->second), 0);
    std::free(at);
    xcb_flush(c_);
    failure_ = ping() ? nullptr : "the window did not answer a ping";
  }
  ~PressedWindow() { close(); }
  PressedWindow(const PressedWindow&) = delete;
  PressedWindow& operator=(const PressedWindow&) = delete;

  // Why the window cannot be pressed, or nullptr when it is mapped and takes input.
  const char* failure() const { return failure_; }

  // Clicks the button; the seconds until the caption changed, or nullopt when it did not.
  std::optional<double> press() {
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_flush(c_);
    const auto start = XClock::now();
    const bool changed = x_.wait_event(
        [this](const xcb_generic_event_t& event) {
          if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
          const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(event);
          return p.window == window_ && p.atom == caption_atom_ &&
                 p.state == XCB_PROPERTY_NEW_VALUE;
        },
        start + wait_);
    if (!changed) return std::nullopt;
    return std::chrono::duration<double>(XClock::now() - start).count();
  }

  // Sends the window a ping and waits for its answer: true once it has handled every event
  // before the ping, and so takes the next press.
  bool ping() {
    const uint32_t serial = ++pings_;
    send_protocol_message(ping_atom_, serial, window_);
    return x_.wait_event(
        [this, serial](const xcb_generic_event_t& event) {
          if ((event.response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
          const auto& m = reinterpret_cast<const xcb_client_message_event_t&>(event);
          return m.type == protocols_atom_ && m.data.data32[0] == ping_atom_ &&
                 m.data.data32[1] == serial;
        },
        XClock::now() + wait_);
  }

  // User plus system seconds the program has used so far, over all its threads.
  double cpu_seconds() const { return bench_support::process_cpu_seconds(pid_); }

 private:
  // Sends the window a window-manager protocol message (`protocol`, then `first` and `second`),
  // as a window manager does.
  void send_protocol_message(uint32_t protocol, uint32_t first, uint32_t second = 0) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window_;
    message.type = protocols_atom_;
    message.data.data32[0] = protocol;
    message.data.data32[1] = first;
    message.data.data32[2] = second;
    xcb_send_event(c_, 0, window_, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c_);
  }

  // Asks the window to close, as a window manager does for a user, and waits for the program to
  // end; ends it where it does not.
  void close() {
    if (pid_ <= 0) return;
    if (window_ != XCB_WINDOW_NONE) {
      send_protocol_message(delete_atom_, XCB_CURRENT_TIME);
      for (auto until = XClock::now() + wait_; XClock::now() < until;) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(10ms);
      }
    }
    bench_support::end_process(pid_);
  }

  bench_support::RootWatch& x_;
  xcb_connection_t* c_;
  std::chrono::seconds wait_;
  pid_t pid_ = -1;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t caption_atom_ = XCB_ATOM_NONE;
  xcb_atom_t protocols_atom_ = XCB_ATOM_NONE;
  xcb_atom_t ping_atom_ = XCB_ATOM_NONE;
  xcb_atom_t delete_atom_ = XCB_ATOM_NONE;
  uint32_t pings_ = 0;
  const char* failure_ = "the program did not start";
};

// What one run of a program gave.
struct PressFigures {
  double first = 0;   // seconds of the first press
  double steady = 0;  // median seconds of the steady presses
  double cpu = 0;     // CPU seconds per steady press
};

// Starts `program`, presses it once and then `steady` times, each press after `gap` of idle
// time; nullopt when a step failed.
std::optional<PressFigures> run_presses(bench_support::RootWatch& x, const Program& program,
                                        const std::vector<std::string>& env,
                                        std::chrono::milliseconds gap, int steady,
                                        std::chrono::seconds wait = 10s) {
  PressedWindow window(x, program.command, env, wait);
  const auto failed = [&program](const char* why) {
    std::fprintf(stderr, "app_bench: %s: %s\n", program.name.c_str(), why);
    return std::nullopt;
  };
  if (window.failure() != nullptr) return failed(window.failure());
  std::vector<double> times;
  double cpu_start = 0;
  for (int k = 0; k <= steady; ++k) {
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
    const std::optional<double> seconds = window.press();
    if (!seconds) return failed("the caption did not change after a press");
    if (!window.ping()) return failed("the window did not answer a ping after a press");
    times.push_back(*seconds);
    if (k == 0) cpu_start = window.cpu_seconds();
  }
  std::this_thread::sleep_for(kSettle);
  const double cpu = window.cpu_seconds() - cpu_start;
  if (cpu_start < 0 || cpu < 0) return failed("its CPU time cannot be read");
  PressFigures figures;
  figures.first = times.front();
  times.erase(times.begin());
  figures.steady = bench_support::median(times);
  figures.cpu = steady > 0 ? cpu / steady : 0;
  return figures;
}

// True when one press of each program sends the same bytes (to a recorder on the service's
// port, which the tool's build names).
bool same_request(bench_support::RootWatch& x, const std::vector<Program>& programs,
                  const std::vector<std::string>& env, std::uint16_t port) {
  bench_support::RequestRecorder recorder(R"({"code":0,"msg":"ok"})", port);
  if (!recorder.ok()) {
    std::fprintf(stderr, "app_bench: cannot listen on 127.0.0.1:%u\n", unsigned{port});
    return false;
  }
  for (const Program& program : programs) {
    if (!run_presses(x, program, env, 0ms, 0)) return false;
  }
  const std::vector<std::string> seen = recorder.requests();
  bool same = seen.size() == programs.size();
  for (const std::string& r : seen) same = same && r == seen.front();
  if (same) return true;
  std::fprintf(stderr, "app_bench: the programs' requests differ\n");
  for (const std::string& r : seen) std::fprintf(stderr, "---\n%s\n", r.c_str());
  return false;
}

// The runs of every program at one spacing, taking turns; `suffix` ends the figures' names.
class PressRounds {
 public:
  PressRounds(bench_support::RootWatch& x, const std::vector<Program>& programs,
              const std::vector<std::string>& env, std::chrono::milliseconds gap, int steady,
              std::string suffix)
      : suffix_(std::move(suffix)), runs_(programs.size()) {
    std::vector<bench_support::Side> sides;
    for (std::size_t i = 0; i < programs.size(); ++i) {
      sides.push_back({programs[i].name, [this, &x, &programs, &env, gap, steady, i] {
                         const std::optional<PressFigures> f =
                             run_presses(x, programs[i], env, gap, steady);
                         if (f) runs_[i].push_back(*f);
                         return f.has_value();
                       }});
    }
    rounds_ = std::make_unique<bench_support::Comparison>("press" + suffix_, std::move(sides));
  }

  bench_support::Comparison& rounds() { return *rounds_; }

  // Prints the figures of the kept rounds (a warm-up run of each program came first).
  void print() const {
    const std::size_t kept = rounds_->times("tool").size();
    const auto median = [&](std::size_t program, double PressFigures::*field) {
      const std::vector<PressFigures>& all = runs_[program];
      std::vector<double> values;
      for (std::size_t k = all.size() - kept; k < all.size(); ++k) values.push_back(all[k].*field);
      return bench_support::median(values);
    };
    const char* x = suffix_.c_str();
    struct Figure {
      const char* name;    // "<name><suffix>_us" per program
      const char* ratio;   // the tool's over the floor's
      const char* engine;  // the tool's over the engine floor's
      double PressFigures::*field;
    };
    for (const Figure& f : {
             Figure{"press_to_caption", "press_to_caption_tool_over_floor",
                    "press_to_caption_tool_over_engine_floor", &PressFigures::steady},
             Figure{"press_cpu", "press_cpu_tool_over_floor", "press_cpu_tool_over_engine_floor",
                    &PressFigures::cpu},
             Figure{"first_press", "first_press_tool_over_floor",
                    "first_press_tool_over_engine_floor", &PressFigures::first},
         }) {
      const double tool = median(0, f.field);
      const double floor = median(1, f.field);
      const double engine = median(2, f.field);
      std::printf("tool_%s%s_us: %.1f\n", f.name, x, tool * 1e6);
      std::printf("floor_%s%s_us: %.1f\n", f.name, x, floor * 1e6);
      std::printf("engine_floor_%s%s_us: %.1f\n", f.name, x, engine * 1e6);
      std::printf("%s%s: %.3f\n", f.ratio, x, tool / floor);
      std::printf("%s%s: %.3f\n", f.engine, x, tool / engine);
    }
  }

 private:
  std::string suffix_;
  std::vector<std::vector<PressFigures>> runs_;  // per program, run by run
  std::unique_ptr<bench_support::Comparison> rounds_;
};

// The port of an http://127.0.0.1:PORT/ service URL; nullopt for any other.
std::optional<std::uint16_t> loopback_port(const std::string& url) {
  constexpr char kPrefix[] = "http://127.0.0.1:";
  if (url.rfind(kPrefix, 0) != 0) return std::nullopt;
  const int port = std::atoi(url.c_str() + sizeof kPrefix - 1);
  if (port <= 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::vector<std::string> split_at_spaces(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

const char* flag_value(int argc, char** argv, const char* flag) {
  const std::size_t n = std::strlen(flag);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, n) == 0) return argv[i] + n;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Every party on the same three cores: the X server, the service and the programs started
  // below inherit them.
  const std::string cores = bench_support::three_cores();
  const bool pinned_all = bench_support::pin_this_process(cores);
  const std::string service_url = safeurl::default_service_url().str();
  const std::optional<std::uint16_t> port = loopback_port(service_url);
  if (!port) {
    std::fprintf(stderr,
                 "app_bench: the tool's build queries %s; the benchmark presses it against the "
                 "stand-in service on http://127.0.0.1:PORT/ (configure with "
                 "-DSAFEURL_SERVICE_HOST=127.0.0.1:8765)\n",
                 service_url.c_str());
    return 1;
  }
  bench_support::XServer server;
  if (server.display().empty()) {
    std::fprintf(stderr, "app_bench: Xvfb did not start\n");
    return 1;
  }
  bench_support::RootWatch x(server.display());
  if (!x.ok()) {
    std::fprintf(stderr, "app_bench: cannot watch the X server %s\n", server.display().c_str());
    return 1;
  }
  const std::vector<std::string> env = bench_support::x_client_environment(server.display());

  std::vector<Program> programs = {
      {"tool", {SAFEURL_TOOL_EXECUTABLE}},
      {"floor", {SAFEURL_PRESS_FLOOR_EXECUTABLE, service_url}},
      {"engine_floor", {SAFEURL_PRESS_ENGINE_FLOOR_EXECUTABLE, service_url}},
  };

  if (const char* side = flag_value(argc, argv, "--side=")) {
    // One program alone, for a profiler.
    const char* presses = flag_value(argc, argv, "--presses=");
    const char* under = flag_value(argc, argv, "--under=");
    for (Program& program : programs) {
      if (program.name != side) continue;
      if (under != nullptr) {
        const std::vector<std::string> prefix = split_at_spaces(under);
        program.command.insert(program.command.begin(), prefix.begin(), prefix.end());
      }
      standin::ServiceProcess service(SAFEURL_SERVICE_EXECUTABLE,
                                      {"--port", std::to_string(*port)});
      if (!service.ok()) return 1;
      const auto f = run_presses(x, program, env, 0ms, presses ? std::atoi(presses) : 100,
                                 under != nullptr ? 60s : 10s);
      if (!f) return 1;
      std::printf("first_press_us: %.1f\nsteady_press_us: %.1f\npress_cpu_us: %.1f\n",
                  f->first * 1e6, f->steady * 1e6, f->cpu * 1e6);
      return 0;
    }
    std::fprintf(stderr, "app_bench: no side %s (tool, floor, engine_floor)\n", side);
    return 2;
  }

  benchmark::Initialize(&argc, argv);
  if (!same_request(x, programs, env, *port)) return 1;
  standin::ServiceProcess service(SAFEURL_SERVICE_EXECUTABLE, {"--port", std::to_string(*port)});
  if (!service.ok()) {
    std::fprintf(stderr, "app_bench: the stand-in service did not start on 127.0.0.1:%u\n",
                 unsigned{*port});
    return 1;
  }
  PressRounds back_to_back(x, programs, env, 0ms, 100, "");
  back_to_back.rounds().register_benchmark(15);
  PressRounds apart(x, programs, env, kApart, 10, "_200ms_apart");
  apart.rounds().register_benchmark(9);
  bench_support::run_benchmarks_to_stderr();

  std::printf("pinned_cores: %s\n", pinned_all ? cores.c_str() : "none");
  if (back_to_back.rounds().ran()) back_to_back.print();
  if (apart.rounds().ran()) apart.print();
  return back_to_back.rounds().failed() || apart.rounds().failed() ? 1 : 0;
}
