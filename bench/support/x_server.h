// A real X server of the benchmark's own, for the benchmarks that start a window program as a
// user does and watch it from outside: an Xvfb on a free display, the environment its clients
// get, a connection that watches its root window, and starting and ending the programs.
//
//   XServer x;                                      // Xvfb, ended when x goes
//   RootWatch watch(x.display());                   // sees top-level windows map
//   const pid_t pid = spawn({"prog"}, x_client_environment(x.display()));
//   const std::optional<xcb_window_t> w = watch.wait_map(Clock::now() + 30s);
//   end_process(pid);
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

extern char** environ;

namespace bench_support {

using XClock = std::chrono::steady_clock;

// This process's environment, one "NAME=value" an entry.
inline std::vector<std::string> environ_list() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// This process's environment for a Qt client of `display` alone: DISPLAY set to it, Qt's
// platform plugin set to xcb, and no Wayland display.
inline std::vector<std::string> x_client_environment(const std::string& display) {
  std::vector<std::string> env;
  for (const std::string& e : environ_list()) {
    if (e.rfind("DISPLAY=", 0) != 0 && e.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
        e.rfind("WAYLAND_DISPLAY=", 0) != 0) {
      env.push_back(e);
    }
  }
  env.push_back("DISPLAY=" + display);
  env.push_back("QT_QPA_PLATFORM=xcb");
  return env;
}

// Starts `args` (the program found on PATH) with the environment `env`; its pid, or -1.
inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// Ends `pid` (SIGTERM, then SIGKILL after 2 s) and waits for it; nothing for pid <= 0.
inline void end_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// An Xvfb of our own on a free display, which it reports through -displayfd; ended with the
// holder. display() is empty when it did not start.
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

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A connection to the X server that watches its root window for the top-level windows of
// other clients: their maps (SubstructureNotify), and what clients send to the root window
// (a client answers a ping to the root window with StructureNotify).
class RootWatch {
 public:
  explicit RootWatch(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const xcb_void_cookie_t set =
        xcb_change_window_attributes_checked(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* error = xcb_request_check(connection_, set)) {
      std::free(error);
      return;
    }
    ok_ = true;
  }
  ~RootWatch() { xcb_disconnect(connection_); }
  RootWatch(const RootWatch&) = delete;
  RootWatch& operator=(const RootWatch&) = delete;

  bool ok() const { return ok_; }
  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return root_; }

  // Drops the events that have come so far (those of earlier children, say).
  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
  }

  // Reads events until `wanted` is true of one (the events before it are dropped); false when
  // none was before `deadline` or the connection broke.
  bool wait_event(const std::function<bool(const xcb_generic_event_t&)>& wanted,
                  XClock::time_point deadline) {
    pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const bool found = wanted(*event);
        std::free(event);
        if (found) return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - XClock::now());
      if (left.count() <= 0 || xcb_connection_has_error(connection_) != 0) return false;
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  // The next top-level window mapped before `deadline`.
  std::optional<xcb_window_t> wait_map(XClock::time_point deadline) {
    xcb_window_t mapped = XCB_WINDOW_NONE;
    const bool found = wait_event(
        [&mapped](const xcb_generic_event_t& event) {
          if ((event.response_type & 0x7f) != XCB_MAP_NOTIFY) return false;
          mapped = reinterpret_cast<const xcb_map_notify_event_t&>(event).window;
          return true;
        },
        deadline);
    if (!found) return std::nullopt;
    return mapped;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  bool ok_ = false;
};

}  // namespace bench_support
