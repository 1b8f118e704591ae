#include "safeurl/tools/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace standin {
namespace {

// Our environment with `unset` removed and `add` added, later entries replacing earlier ones
// of the same name.
std::vector<std::string> child_environment(const ChildOptions& options) {
  std::vector<std::string> env;
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  const auto dropped = [&](const std::string& entry) {
    const std::string name = name_of(entry);
    if (std::find(options.unset.begin(), options.unset.end(), name) != options.unset.end()) {
      return true;
    }
    return std::any_of(options.environment.begin(), options.environment.end(),
                       [&](const std::string& added) { return name_of(added) == name; });
  };
  for (char** e = environ; *e; ++e) {
    if (!dropped(*e)) env.emplace_back(*e);
  }
  env.insert(env.end(), options.environment.begin(), options.environment.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  p.reserve(strings.size() + 1);
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what is there from `fd` into `sink`; false at the end (or an error: a terminal whose
// other side is closed reads EIO).
bool drain(int fd, std::string& sink) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
    : input_(options.input) {
  // A child that stops reading its input must not end us with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  std::string slave_name;
  if (options.terminal) {
    terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0) return;
    slave_name = ptsname(terminal_);
  }
  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = pointers(env);

  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The child dies with whoever started it, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // A session of its own: without `terminal` the child has no controlling terminal, so a
    // program that would ask on one cannot reach the terminal the tests were started from.
    setsid();
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    if (options.terminal) {
      const int slave = open(slave_name.c_str(), O_RDWR);  // the session's controlling terminal
      if (slave < 0) _exit(127);
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, STDERR_FILENO);
    } else {
      dup2(err[1], STDERR_FILENO);
    }
    execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  for (int fd : {in_, out_, err_, terminal_}) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  if (pid_ < 0) pid_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (int* fd : {&in_, &out_, &err_, &terminal_}) close_fd(*fd);
}

bool ChildProcess::read_terminal_until(std::string_view marker, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (result_.terminal.find(marker) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (terminal_ < 0 || left.count() <= 0) return false;
    pollfd fd{terminal_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    if (!drain(terminal_, result_.terminal)) close_fd(terminal_);
  }
  return true;
}

void ChildProcess::type(std::string_view text) {
  while (terminal_ >= 0 && !text.empty()) {
    const ssize_t n = write(terminal_, text.data(), text.size());
    if (n > 0) text.remove_prefix(static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR && errno != EAGAIN) return;
  }
}

ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return result_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (input_.empty()) close_fd(in_);
  // The terminal has no end of its own while the child lives: it is read until the child has
  // gone and nothing is left.
  bool exited = false;
  int wait_status = 0;
  while (out_ >= 0 || err_ >= 0 || in_ >= 0 || (terminal_ >= 0 && !exited)) {
    pollfd fds[4];
    int count = 0;
    if (in_ >= 0) fds[count++] = {in_, POLLOUT, 0};
    if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
    if (terminal_ >= 0) fds[count++] = {terminal_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid_, SIGKILL);
      break;
    }
    poll(fds, static_cast<nfds_t>(count), static_cast<int>(std::min<long>(left.count(), 50)));
    if (in_ >= 0) {
      const ssize_t n = write(in_, input_.data() + input_written_, input_.size() - input_written_);
      if (n > 0) input_written_ += static_cast<std::size_t>(n);
      if (input_written_ == input_.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        close_fd(in_);
      }
    }
    if (out_ >= 0 && !drain(out_, result_.out)) close_fd(out_);
    if (err_ >= 0 && !drain(err_, result_.err)) close_fd(err_);
    if (terminal_ >= 0 && !drain(terminal_, result_.terminal)) close_fd(terminal_);
    if (!exited && waitpid(pid_, &wait_status, WNOHANG) == pid_) exited = true;
    if (exited && terminal_ >= 0) {
      // Whatever the child wrote is in the terminal's buffer by now.
      for (std::size_t before = 0; before != result_.terminal.size();) {
        before = result_.terminal.size();
        if (!drain(terminal_, result_.terminal)) break;
      }
      close_fd(terminal_);
    }
  }
  if (!exited) {
    while (waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  for (int* fd : {&in_, &out_, &err_, &terminal_}) close_fd(*fd);
  result_.status = status_of(wait_status);
  return result_;
}

}  // namespace standin
