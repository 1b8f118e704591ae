/*
 * Forks and executes the service with its standard output on a pipe, then reads the port from the
 * first line it prints. The constructor leaves pid_ and port_ for the other methods; port_ stays
 * -1 if no port was read, though the child may still be running. stop() ends and reaps that child,
 * and the destructor calls it too.
 */
#include "safeurl/tools/service_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace standin {

ServiceProcess::ServiceProcess(const std::string& executable,
                               const std::vector<std::string>& extra_args) {
  int out[2];
  if (pipe(out) != 0) return;
  std::vector<std::string> args = {executable, "--port", "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // Built before fork(), so the child need not allocate; the pointers borrow from args, which must
  // not change afterwards.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The service ends with whoever started it, however that ends (a crash, a sanitizer's
  // abort): otherwise it would live on, holding the test's output open.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl() took effect, no signal would come, so the changed parent
    // id is checked.
    if (getppid() != parent) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  // With the parent's write end open, read() would never report end of file when the child exits
  // early.
  close(out[1]);
  if (pid_ < 0) {
    pid_ = -1;
    close(out[0]);
    return;
  }

  // Read up to the first line end, "listening on 127.0.0.1:<port>".
  std::string line;
  pollfd fd{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&fd, 1, 10000) > 0) {
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  const std::size_t colon = line.rfind(':', line.find('\n'));
  if (line.starts_with("listening on 127.0.0.1:") && colon != std::string::npos) {
    port_ = std::atoi(line.c_str() + colon + 1);
  }
}

ServiceProcess::~ServiceProcess() { stop(); }

std::string ServiceProcess::api_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/safeurl/api/";
}

int ServiceProcess::stop() {
  // Makes a second call harmless, and keeps kill() from getting -1, which would signal every
  // process it may.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  port_ = -1;
  return status;
}

}  // namespace standin
