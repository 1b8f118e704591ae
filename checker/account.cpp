#include "account.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "safeurl/settings/build_settings.h"

namespace safeurl::checker {
namespace {

// The terminal's settings while echo is off, for the signal handler to put back.
int g_tty = -1;
termios g_tty_settings;

void restore_and_reraise(int signal_number) {
  tcsetattr(g_tty, TCSAFLUSH, &g_tty_settings);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// Echo off on `fd` for its lifetime; the settings come back on every way out, a signal's
// included.
class EchoOff {
 public:
  EchoOff(int fd, const termios& settings) {
    g_tty = fd;
    g_tty_settings = settings;
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &action, &previous_[i]);
    }
    termios quiet = settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    tcsetattr(g_tty, TCSAFLUSH, &g_tty_settings);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct sigaction previous_[std::size(kEndingSignals)];
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

namespace {

// The first line of standard input, read a byte at a time so that the lines after it (the URLs)
// are left for the batch.
std::optional<SecretString> read_password_line(std::string* error,
                                               std::vector<std::string>* warnings) {
  SecretString password;
  password.text.reserve(kMaxPasswordFileBytes);  // never moved, so never left behind unwiped
  char c = 0;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("cannot read the password from standard input: ") + std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0 || c == '\n' || password.text.size() == kMaxPasswordFileBytes) break;
    password.text += c;
  }
  c = 0;
  if (!password.text.empty() && password.text.back() == '\r') password.text.pop_back();
  if (password.text.empty()) warnings->push_back("standard input gives an empty password");
  return password;
}

}  // namespace

std::optional<SecretString> read_password_file(const std::string& path, std::string* error,
                                               std::vector<std::string>* warnings) {
  if (path == "-") return read_password_line(error, warnings);
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat status {};
  if (file.get() < 0 || fstat(file.get(), &status) != 0) {
    *error = "cannot read the password file " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (S_ISREG(status.st_mode) && (status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    warnings->push_back("the password file " + path + " can be read by other users (chmod 600 " +
                        path + ")");
  }
  // Room for the whole bound up front, so the text is never moved and left behind unwiped.
  SecretString text;
  text.text.resize(kMaxPasswordFileBytes);
  std::size_t length = 0;
  while (length < text.text.size()) {
    const ssize_t n = read(file.get(), text.text.data() + length, text.text.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read the password file " + path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
    if (std::memchr(text.text.data(), '\n', length)) break;
  }
  std::size_t end = std::string_view(text.text.data(), length).find('\n');
  if (end == std::string_view::npos) end = length;
  if (end > 0 && text.text[end - 1] == '\r') --end;
  if (end == 0) warnings->push_back("the password file " + path + " gives an empty password");
  SecretString password(std::string(text.text.data(), end));
  return password;
}

std::optional<SecretString> prompt_password(std::string_view user, std::string* error) {
  const FileDescriptor tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios settings;
  if (tty.get() < 0 || tcgetattr(tty.get(), &settings) != 0) {
    *error = "no password for " + std::string(user) +
             ": give --password-file or SAFEURL_PASSWORD (there is no terminal to ask on)";
    return std::nullopt;
  }
  SecretString password;
  {
    // Echo goes off before the prompt shows, so nothing typed after it can be echoed.
    const EchoOff echo_off(tty.get(), settings);
    write_all(tty.get(), "Password for " + std::string(user) + ": ");
    // Read into room reserved up front, so that no shorter copy is left behind by a growth.
    password.text.reserve(1024);
    char c = 0;
    for (;;) {
      const ssize_t n = read(tty.get(), &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      if (password.text.size() == password.text.capacity()) {
        SecretString larger;
        larger.text.reserve(password.text.capacity() * 2);
        larger.text = password.text;
        password = std::move(larger);
      }
      password.text += c;
    }
    c = 0;
  }
  write_all(tty.get(), "\n");
  return password;
}

std::optional<Account> choose_account(const Arguments& args, std::string* error,
                                      std::vector<std::string>* warnings) {
  if (!args.user) {
    if (args.password_file) {
      *error = "--password-file needs --user (without it the demo account is used)";
      return std::nullopt;
    }
    return Account{build::kDemoUser, SecretString(build::kDemoPassword)};
  }
  std::optional<SecretString> password;
  // "-" on a terminal is typed there: asked for with echo off rather than read as it shows.
  const bool typed = args.password_file == "-" && isatty(STDIN_FILENO) == 1;
  const char* from_environment = args.password_file ? nullptr : std::getenv("SAFEURL_PASSWORD");
  if (args.password_file && !typed) {
    password = read_password_file(*args.password_file, error, warnings);
  } else if (from_environment) {
    password = SecretString(from_environment);
  } else {
    password = prompt_password(*args.user, error);
  }
  if (!password) return std::nullopt;
  return Account{*args.user, std::move(*password)};
}

}  // namespace safeurl::checker
