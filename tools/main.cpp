// safeurl-service: the stand-in safe-URL service on 127.0.0.1.
//
//   safeurl-service [--port N] [--blocklist FILE] [--user NAME] [--password TEXT]
//
// --port 0 picks a free port. Once bound it prints "listening on 127.0.0.1:<port>" on its own
// line and serves until SIGINT or SIGTERM. Exit status 0 when stopped so, 1 when it cannot
// listen or read its block list, 2 on a usage error (one line on standard error).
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

constexpr int kDefaultPort = 8765;

std::string usage_text() {
  return "usage: safeurl-service [OPTION...]\n"
         "Serves a stand-in for the safe-URL service on 127.0.0.1, to try safeurl and\n"
         "safeurl-check without an account: it answers POST /safeurl/api/ with JSON whose\n"
         "\"msg\" says whether the URL's host is on its block list.\n"
         "  --port N           the port on 127.0.0.1 (default " +
         std::to_string(kDefaultPort) +
         "; 0 picks a free one)\n"
         "  --blocklist FILE   the blocked hosts, one a line, each blocking its subdomains\n"
         "                     (default: blocklist.txt beside the program, else\n"
         "                     ../share/safeurl/blocklist.txt from its directory)\n"
         "  --user NAME        the account it accepts (default: the build's demo account)\n"
         "  --password TEXT    that account's password (default: the demo account's);\n"
         "                     every user of the machine can read it here, so a test one\n"
         "  -h, --help         print this text\n"
         "  --version          print the version\n"
         "Once listening it prints \"listening on 127.0.0.1:PORT\" and serves until SIGINT\n"
         "or SIGTERM.\n"
         "Exit status:\n"
         "  0  stopped by SIGINT or SIGTERM\n"
         "  1  it could not listen on the port or read the block list\n"
         "  2  a usage error\n";
}

// A usage error: one line on standard error, exit status 2.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "safeurl-service: %s (see --help)\n", message.c_str());
  return 2;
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
  int port = kDefaultPort;
  std::string blocklist_path = default_blocklist_path();
  standin::Config config;
  config.user = safeurl::build::kDemoUser;
  config.password = safeurl::build::kDemoPassword;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("safeurl-service %s\n", SAFEURL_VERSION);
      return 0;
    }
    // "--name value" or "--name=value".
    std::string name = arg;
    std::string value;
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name != "--port" && name != "--blocklist" && name != "--user" && name != "--password")
      return usage_error("unknown option '" + arg + "'");
    if (name == arg) {
      if (i + 1 >= argc) return usage_error(name + " wants a value");
      value = argv[++i];
    }
    if (name == "--port") {
      if (!parse_port(value.c_str(), port))
        return usage_error("--port wants 0 to 65535, not '" + value + "'");
    } else if (name == "--blocklist") {
      blocklist_path = value;
    } else if (name == "--user") {
      config.user = value;
    } else {
      config.password = value;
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
