#include "safeurl/tools/service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "safeurl/platform/encoding/ascii.h"
#include "safeurl/platform/encoding/iconv_holder.h"

namespace standin {
namespace {

constexpr char kApiPath[] = "/safeurl/api/";
constexpr char kJsonType[] = "application/json; charset=utf-8";

using platform::encoding::Iconv;

using platform::encoding::ascii_hex_value;
using platform::encoding::ascii_lower_copy;
using platform::encoding::ascii_trim;

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = ascii_hex_value(s[i + 1]);
      const int lo = ascii_hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

Answer message_answer(int code, std::string_view message_utf8) {
  return {200, "{\"code\":" + std::to_string(code) + ",\"msg\":" + json_string(message_utf8) + "}"};
}

const std::string* find_field(const std::vector<std::pair<std::string, std::string>>& form,
                              std::string_view name) {
  for (const auto& [key, value] : form) {
    if (key == name) return &value;
  }
  return nullptr;
}

using Clock = std::chrono::steady_clock;

// One accepted connection as cpp-httplib's stream, bounded by a deadline: every wait for the
// socket ends at it, so a client that sends its request a byte at a time, or stops reading the
// answer, holds a serving thread no longer than the deadline. Reads are buffered, as the
// library's own stream does.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int sock, Clock::time_point deadline) : sock_(sock), deadline_(deadline) {}

  bool is_readable() const override { return buffered_ < filled_ || wait(POLLIN); }
  bool is_writable() const override { return wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (buffered_ == filled_) {
      if (!wait(POLLIN)) return -1;
      const ssize_t got = receive(buffer_, sizeof buffer_);
      if (got <= 0) return got;
      buffered_ = 0;
      filled_ = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min(size, filled_ - buffered_);
    std::copy_n(buffer_ + buffered_, n, ptr);
    buffered_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!wait(POLLOUT)) return -1;
    ssize_t sent;
    do {
      sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  // Waits for `events` until the deadline; false when it passed or the socket failed.
  bool wait(short events) const {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{sock_, events, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (ready > 0) return (fd.revents & (events | POLLHUP)) != 0;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  ssize_t receive(char* ptr, std::size_t size) const {
    ssize_t got;
    do {
      got = ::recv(sock_, ptr, size, 0);
    } while (got < 0 && errno == EINTR);
    return got;
  }

  template <class Query>
  void address_of(Query query, std::string& ip, int& port) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    char text[INET_ADDRSTRLEN] = "";
    if (query(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET) {
      ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
      port = ntohs(address.sin_port);
    }
    ip = text;
  }

  int sock_;
  Clock::time_point deadline_;
  char buffer_[4096];
  std::size_t buffered_ = 0;  // next unread byte of buffer_
  std::size_t filled_ = 0;
};

}  // namespace

// cpp-httplib's server with one request per connection, each connection bounded by a deadline
// from its accept to the end of its answer (the library's own time-outs restart with every
// byte, so a slow client could hold a serving thread for ever).
class Service::DeadlineServer : public httplib::Server {
 public:
  explicit DeadlineServer(std::chrono::milliseconds deadline) : deadline_(deadline) {}

 private:
  bool process_and_close_socket(socket_t sock) override {
    DeadlineStream stream(sock, Clock::now() + deadline_);
    bool closed = false;
    const bool ok = process_request(stream, /*close_connection=*/true, closed, nullptr);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  std::chrono::milliseconds deadline_;
};

BlockList BlockList::parse(std::string_view text) {
  BlockList list;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = ascii_trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    std::string host = ascii_lower_copy(line);
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (!host.empty()) list.hosts_.push_back(std::move(host));
  }
  return list;
}

std::optional<BlockList> BlockList::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

bool BlockList::blocks(std::string_view host) const {
  for (const std::string& entry : hosts_) {
    if (host == entry) return true;
    if (host.size() > entry.size() && host.ends_with(entry) &&
        host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::optional<std::vector<std::pair<std::string, std::string>>> decode_form(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view piece = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    auto name = percent_decode(piece.substr(0, eq));
    auto value =
        percent_decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    pairs.emplace_back(std::move(*name), std::move(*value));
  }
  return pairs;
}

std::optional<std::string> gbk_to_utf8(std::string_view gbk) {
  if (gbk.empty()) return std::string();
  Iconv cd("UTF-8", "GBK");
  if (!cd.ok()) return std::nullopt;
  std::string out(gbk.size() * 2 + 4, '\0');  // a GBK character never needs more than 2x in UTF-8
  const char* in_ptr = gbk.data();
  std::size_t in_left = gbk.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  if (cd.run(&in_ptr, &in_left, &out_ptr, &out_left) != 0) {
    return std::nullopt;  // an invalid or truncated sequence
  }
  out.resize(out.size() - out_left);
  return out;
}

std::string host_of_url(std::string_view url) {
  url = ascii_trim(url);
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) {
    url.remove_prefix(at + 1);
  }
  if (!url.empty() && url.front() == '[') {
    const std::size_t close = url.find(']');
    url = close == std::string_view::npos ? std::string_view() : url.substr(1, close - 1);
  } else {
    url = url.substr(0, url.find(':'));
  }
  std::string host = ascii_lower_copy(url);
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

std::string json_string(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (platform::encoding::ascii_is_control(c)) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

Answer error_answer(int status, std::string_view message_utf8) {
  return {status,
          "{\"code\":" + std::to_string(status) + ",\"msg\":" + json_string(message_utf8) + "}"};
}

Answer answer_query(const Config& config, std::string_view body) {
  if (body.size() > config.max_body_bytes) return error_answer(413, "请求过大");
  const auto form = decode_form(body);
  if (!form) return error_answer(400, "请求编码错误");
  const std::string* user = find_field(*form, "username");
  const std::string* password = find_field(*form, "password");
  const std::string* url = find_field(*form, "url");
  if (!user || !password || !url) return error_answer(400, "缺少参数");
  const auto user_utf8 = gbk_to_utf8(*user);
  const auto password_utf8 = gbk_to_utf8(*password);
  const auto url_utf8 = gbk_to_utf8(*url);
  if (!user_utf8 || !password_utf8 || !url_utf8) return error_answer(400, "请求编码错误");
  if (*user_utf8 != config.user || *password_utf8 != config.password) {
    return message_answer(2, "用户名或密码错误");
  }
  const std::string host = host_of_url(*url_utf8);
  if (host.empty()) return error_answer(400, "网址无效");
  if (config.blocklist.blocks(host)) return message_answer(1, "域名已被拦截：" + host);
  return message_answer(0, "域名正常：" + host);
}

Service::Service(Config config)
    : config_(std::move(config)),
      server_(std::make_unique<DeadlineServer>(config_.connection_deadline)) {
  if (config_.threads > 0) {
    server_->new_task_queue = [n = config_.threads] { return new httplib::ThreadPool(n); };
  }
  server_->set_payload_max_length(config_.max_body_bytes);
  server_->set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    listen_socket_ = sock;
  });
  server_->Post(kApiPath, [this](const httplib::Request& req, httplib::Response& res) {
    const Answer answer = answer_query(config_, req.body);
    res.status = answer.status;
    res.set_content(answer.json, kJsonType);
  });
  const auto wrong_method = [](const httplib::Request&, httplib::Response& res) {
    const Answer answer = error_answer(405, "请使用 POST");
    res.status = answer.status;
    res.set_header("Allow", "POST");
    res.set_content(answer.json, kJsonType);
  };
  server_->Get(kApiPath, wrong_method);
  server_->Put(kApiPath, wrong_method);
  server_->Patch(kApiPath, wrong_method);
  server_->Delete(kApiPath, wrong_method);
  server_->Options(kApiPath, wrong_method);
  // Every other failure (unknown path, a body over the limit, a malformed request) still gets a
  // JSON answer.
  server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    const char* message = res.status == 404   ? "路径不存在"
                          : res.status == 413 ? "请求过大"
                                              : "请求无效";
    res.set_content(error_answer(res.status, message).json, kJsonType);
  });
  server_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        const Answer answer = error_answer(500, "服务内部错误");
        res.status = answer.status;
        res.set_content(answer.json, kJsonType);
      });
}

Service::~Service() = default;

int Service::bind(int port) {
  const int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                              : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  // The library listens with a backlog of 5: a burst of clients connecting at once (a checker
  // running eight queries, say) overflows it, and each dropped connection attempt waits a
  // second for its retry. Listening again on the socket sets the usual backlog.
  if (bound > 0 && listen_socket_ >= 0) ::listen(listen_socket_, SOMAXCONN);
  return bound;
}

bool Service::run() { return server_->listen_after_bind(); }

void Service::stop() { server_->stop(); }

}  // namespace standin
