#include "tests/support/tinyproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/sockets.h"

extern char** environ;

namespace safeurl::testing_support {
namespace {

// True once something accepts a connection on 127.0.0.1:`port`.
bool accepts(std::uint16_t port) {
  Socket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return ::connect(probe.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

Tinyproxy::Tinyproxy(std::uint16_t connect_port, const std::string& basic_auth)
    : dir_("safeurl-test-proxy-") {
  const std::uint16_t port = closed_port();
  std::string conf = dir_.file("proxy.conf");
  {
    std::ofstream out(conf);
    out << "Port " << port << "\nListen 127.0.0.1\nTimeout 10\nAllow 127.0.0.1\n"
        << "ConnectPort " << connect_port << "\nMaxClients 20\nLogLevel Info\n"
        << "DisableViaHeader No\n";
    if (!basic_auth.empty()) out << "BasicAuth " << basic_auth << "\n";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = dir_.file("proxy.log");
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string program = "/usr/bin/tinyproxy";
  std::string foreground = "-d";
  std::string config = "-c";
  char* argv[] = {program.data(), foreground.data(), config.data(), conf.data(), nullptr};
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  // Ready once it accepts connections.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (accepts(port)) {
      port_ = port;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Tinyproxy::~Tinyproxy() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string Tinyproxy::log() const {
  std::ifstream in(dir_.file("proxy.log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace safeurl::testing_support
