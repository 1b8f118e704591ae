#include "tests/platform/wininet/test_servers.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "safeurl/platform/encoding/ascii.h"

extern char** environ;

namespace wininet_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int listen_loopback(std::uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

std::string temp_dir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

void run_or_throw(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

}  // namespace

std::string Connection::read_request() {
  std::string data = std::move(pending_);
  pending_.clear();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  std::size_t head_end = std::string::npos;
  std::size_t needed = std::string::npos;
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        for (const std::string& line : header_lines_of(data.substr(0, head_end + 2)))
          if (platform::encoding::ascii_iequals(std::string_view(line).substr(0, 15),
                                                "content-length:"))
            length = std::stoul(line.substr(15));
        needed = head_end + 4 + length;
      }
    }
    if (needed != std::string::npos && data.size() >= needed) {
      pending_ = data.substr(needed);
      data.resize(needed);
      return data;
    }
    if (stopping_ || std::chrono::steady_clock::now() > deadline) return {};
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return {};
    data.append(chunk, static_cast<std::size_t>(n));
  }
}

bool Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Connection::finish() { ::shutdown(fd_, SHUT_WR); }

void Connection::reset() {
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::shutdown(fd_, SHUT_RDWR);
}

void Connection::hold() {
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char chunk[4096];
      if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) return;
    }
  }
}

RawServer::RawServer(Handler handler, bool concurrent)
    : handler_(std::move(handler)), concurrent_(concurrent) {
  listen_fd_ = listen_loopback(&port_);
  thread_ = std::thread([this] { run(); });
}

RawServer::~RawServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
}

void RawServer::run() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (concurrent_) {
      connections_.emplace_back([this, fd] { serve(fd); });
    } else {
      serve(fd);
    }
  }
  for (std::thread& t : connections_) t.join();
}

void RawServer::serve(int fd) {
  Connection connection(fd, stopping_);
  for (;;) {
    std::string request = connection.read_request();
    if (request.empty()) break;
    {
      std::lock_guard guard(lock_);
      requests_.push_back(request);
    }
    handler_(connection, request);
    if (stopping_) break;
  }
  ::close(fd);
}

std::vector<std::string> RawServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::string RawServer::last_request() const {
  std::lock_guard guard(lock_);
  return requests_.empty() ? std::string() : requests_.back();
}

std::string response(int status, std::string_view body, std::string_view extra_headers) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  text += extra_headers;
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  text += body;
  return text;
}

std::string target_of(std::string_view request) {
  std::size_t first = request.find(' ');
  std::size_t second = request.find(' ', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return {};
  return std::string(request.substr(first + 1, second - first - 1));
}

std::vector<std::string> header_lines_of(std::string_view request) {
  std::vector<std::string> lines;
  std::size_t head_end = request.find("\r\n\r\n");
  std::string_view head =
      request.substr(0, head_end == std::string_view::npos ? request.size() : head_end + 2);
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    std::size_t end = head.find("\r\n", pos + 2);
    if (end == std::string_view::npos) break;
    lines.emplace_back(head.substr(pos + 2, end - pos - 2));
    pos = end;
  }
  return lines;
}

std::string body_of(std::string_view request) {
  std::size_t head_end = request.find("\r\n\r\n");
  return head_end == std::string_view::npos ? std::string()
                                            : std::string(request.substr(head_end + 4));
}

const TestCertificates& certificates() {
  static const TestCertificates made = [] {
    TestCertificates c;
    c.dir = temp_dir("wininet-tls-");
    c.ca_file = c.dir + "/ca.pem";
    c.server_cert = c.dir + "/server.pem";
    c.server_key = c.dir + "/server.key";
    c.self_signed_cert = c.dir + "/self.pem";
    c.self_signed_key = c.dir + "/self.key";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run_or_throw("openssl req -x509" + ec + " -keyout " + c.dir + "/ca.key -out " + c.ca_file +
                 " -days 2 -subj /CN=wininet-test-ca"
                 " -addext basicConstraints=critical,CA:TRUE"
                 " -addext keyUsage=critical,keyCertSign,cRLSign");
    run_or_throw("openssl req" + ec + " -keyout " + c.server_key + " -out " + c.dir +
                 "/server.csr -subj /CN=localhost");
    {
      std::ofstream ext(c.dir + "/server.ext");
      ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
             "extendedKeyUsage=serverAuth\n";
    }
    run_or_throw("openssl x509 -req -in " + c.dir + "/server.csr -CA " + c.ca_file + " -CAkey " +
                 c.dir + "/ca.key -CAcreateserial -days 2 -out " + c.server_cert + " -extfile " +
                 c.dir + "/server.ext");
    run_or_throw("openssl req -x509" + ec + " -keyout " + c.self_signed_key + " -out " +
                 c.self_signed_cert +
                 " -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1");
    return c;
  }();
  // The folder goes when the test program ends.
  static const struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{made.dir};
  return made;
}

struct TlsServer::Impl {
  httplib::SSLServer server;
  std::thread thread;
  Impl(const std::string& cert, const std::string& key) : server(cert.c_str(), key.c_str()) {}
};

TlsServer::TlsServer(const std::string& cert, const std::string& key, std::string plain_redirect)
    : impl_(std::make_unique<Impl>(cert, key)) {
  impl_->server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello over tls", "text/plain");
  });
  impl_->server.Get("/to-http", [plain_redirect](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", plain_redirect);
    res.set_content("moved", "text/plain");
  });
  int port = impl_->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("tls bind");
  port_ = static_cast<std::uint16_t>(port);
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(1ms);
}

TlsServer::~TlsServer() {
  impl_->server.stop();
  impl_->thread.join();
}

std::uint16_t closed_port() {
  std::uint16_t port = 0;
  int fd = listen_loopback(&port);
  ::close(fd);
  return port;
}

FullListener::FullListener() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 0) != 0)
    throw std::runtime_error("bind/listen");
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Fill the queue: each filler completes its handshake until the kernel stops answering.
  for (int i = 0; i < 8; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers_.push_back(fd);
  }
  std::this_thread::sleep_for(100ms);
}

FullListener::~FullListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
}

Tinyproxy::Tinyproxy(std::uint16_t connect_port) {
  dir_ = temp_dir("wininet-proxy-");
  std::uint16_t port = closed_port();
  {
    std::ofstream conf(dir_ + "/proxy.conf");
    conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 10\nAllow 127.0.0.1\n"
         << "ConnectPort " << connect_port << "\nMaxClients 20\nLogLevel Info\n"
         << "DisableViaHeader No\n";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string log = dir_ + "/proxy.log";
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string conf = dir_ + "/proxy.conf";
  char* argv[] = {const_cast<char*>("/usr/bin/tinyproxy"), const_cast<char*>("-d"),
                  const_cast<char*>("-c"), conf.data(), nullptr};
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  // Ready once it accepts connections.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (up) {
      port_ = port;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

Tinyproxy::~Tinyproxy() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string Tinyproxy::log() const {
  std::ifstream in(dir_ + "/proxy.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Exchange exchange(const Call& call) {
  using namespace platform::wininet;
  Exchange result;
  HINTERNET internet = InternetOpenA(call.agent, call.access, call.proxy, call.bypass, 0);
  HINTERNET connection = internet ? InternetConnectA(internet, call.host.c_str(), call.port,
                                                     nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)
                                  : nullptr;
  HINTERNET request = connection
                          ? HttpOpenRequestA(connection, call.verb.c_str(), call.object.c_str(),
                                             "HTTP/1.1", nullptr, nullptr, call.flags, 0)
                          : nullptr;
  result.opened = request != nullptr;
  if (request) {
    result.sent = HttpSendRequestA(request, call.headers.empty() ? nullptr : call.headers.data(),
                                   static_cast<DWORD>(call.headers.size()),
                                   call.body.empty() ? nullptr : call.body.data(),
                                   static_cast<DWORD>(call.body.size()));
    result.send_error = last_error();
    char block[1024];
    for (;;) {
      DWORD got = 0;
      bool ok = InternetReadFile(request, block, sizeof block, &got);
      if (!ok) {
        result.read_ok = false;
        result.read_error = last_error();
        break;
      }
      if (got == 0) break;
      result.body.append(block, got);
    }
    DWORD length = 0;
    if (!HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &length, nullptr) &&
        last_error() == ERROR_INSUFFICIENT_BUFFER) {
      std::string text(length, '\0');
      if (HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, text.data(), &length, nullptr))
        result.raw_headers = text.substr(0, length);
    }
  }
  InternetCloseHandle(request);
  InternetCloseHandle(connection);
  InternetCloseHandle(internet);
  return result;
}

}  // namespace wininet_test
