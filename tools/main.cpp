// safeurl-service: the stand-in safe-URL service on 127.0.0.1.
//
//   safeurl-service [--port N] [--blocklist FILE] [--user NAME] [--password TEXT]
//
// --port 0 picks a free port. Once bound it prints "listening on 127.0.0.1:<port>" on its own
// line and serves until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "safeurl/settings/build_settings.h"
#include "safeurl/tools/service.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: safeurl-service [--port N] [--blocklist FILE] [--user NAME] "
               "[--password TEXT]\n");
}

// blocklist.txt beside the executable, or in ../share/safeurl/ for an installed copy.
std::string default_blocklist_path() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "blocklist.txt";
  const std::filesystem::path beside = exe.parent_path() / "blocklist.txt";
  if (std::filesystem::exists(beside, error)) return beside.string();
  return (exe.parent_path().parent_path() / "share" / "safeurl" / "blocklist.txt").string();
}

bool parse_port(const char* text, int& port) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8765;
  std::string blocklist_path = default_blocklist_path();
  standin::Config config;
  config.user = safeurl::build::kDemoUser;
  config.password = safeurl::build::kDemoPassword;

  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      usage();
      return 0;
    }
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    const char* value = argv[++i];
    if (flag == "--port") {
      if (!parse_port(value, port)) {
        std::fprintf(stderr, "safeurl-service: bad port '%s'\n", value);
        return 2;
      }
    } else if (flag == "--blocklist") {
      blocklist_path = value;
    } else if (flag == "--user") {
      config.user = value;
    } else if (flag == "--password") {
      config.password = value;
    } else {
      usage();
      return 2;
    }
  }

  auto blocklist = standin::BlockList::load(blocklist_path);
  if (!blocklist) {
    std::fprintf(stderr, "safeurl-service: cannot read block list %s\n", blocklist_path.c_str());
    return 1;
  }
  config.blocklist = std::move(*blocklist);

  // SIGINT and SIGTERM are taken by one thread that stops the server; every other thread,
  // the server's included, has them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  standin::Service service(std::move(config));
  errno = 0;
  const int bound = service.bind(port);
  if (bound < 0) {
    const int error = errno;
    std::fprintf(stderr, "safeurl-service: cannot listen on 127.0.0.1:%d: %s\n", port,
                 error == EADDRINUSE ? "the port is in use"
                 : error != 0        ? std::strerror(error)
                                     : "failed");
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", bound);
  std::fflush(stdout);

  // A signal may come before run() has started listening, when the server's stop() does
  // nothing yet; so the stopper asks again until run() has returned. run() waits for the
  // connections being served, and a slow client holds one until the read time-out, request
  // after request; past kStopGrace the process ends without them, the kernel closing their
  // sockets, so a signal stops the service within a second whatever its clients do.
  constexpr auto kStopGrace = std::chrono::milliseconds(500);
  std::atomic<bool> finished{false};
  std::thread stopper([&service, &finished, stop_signals, kStopGrace] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    const auto give_up = std::chrono::steady_clock::now() + kStopGrace;
    while (!finished.load()) {
      if (std::chrono::steady_clock::now() >= give_up) std::_Exit(0);
      service.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const bool ok = service.run();
  finished.store(true);
  // run() also returns when the server fails; wake the stopper so it can be joined. SIGTERM is
  // blocked in every thread, so it ends the stopper's sigwait rather than killing anything.
  pthread_kill(stopper.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  stopper.join();
  return ok ? 0 : 1;
}
