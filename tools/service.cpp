#include "safeurl/tools/service.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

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

// {"code":<code>,"msg":<message>}, members in that order; bytes that are not UTF-8 (none of the
// service's own messages) become U+FFFD rather than an exception.
std::string answer_json(int code, std::string_view message_utf8) {
  nlohmann::ordered_json answer;
  answer["code"] = code;
  answer["msg"] = std::string(message_utf8);
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Answer message_answer(int code, std::string_view message_utf8) {
  return {200, answer_json(code, message_utf8)};
}

const std::string* find_field(const std::vector<std::pair<std::string, std::string>>& form,
                              std::string_view name) {
  for (const auto& [key, value] : form) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Serves each connection on a thread of its own, up to `most` at once. The library's own pool
// has a fixed number of threads, and a kept connection holds one of them while it waits for its
// next request, so that clients beyond that number wait for another's keep-alive time-out
// however idle it is, and as many clients sending slowly stop the service. Here a connection,
// idle or slow, holds only its own thread. Past `most` the accepting thread waits for one to
// end, new connections waiting in the listening socket's backlog meanwhile.
//
// The threads are joined, not detached: a thread that is done puts its id in finished_, and the
// next enqueue() or shutdown() joins it.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t most) : most_(std::max<std::size_t>(1, most)) {}
  ~ConnectionThreads() override { shutdown(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  void enqueue(std::function<void()> serve) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return threads_.size() - finished_.size() < most_; });
    join_finished();
    try {
      // The new thread cannot report itself finished before it is in threads_: that takes the
      // lock held here. `serve` is copied, not moved: the fallback below still needs it.
      std::thread thread([this, serve] {
        serve();
        const std::lock_guard done(mutex_);
        finished_.push_back(std::this_thread::get_id());
        changed_.notify_all();
      });
      const std::thread::id id = thread.get_id();
      threads_.emplace(id, std::move(thread));
    } catch (const std::system_error&) {
      // No thread to be had: serve it here, the accepting thread waiting meanwhile.
      lock.unlock();
      serve();
    }
  }

  // Waits for every connection being served to end.
  void shutdown() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return threads_.size() == finished_.size(); });
    join_finished();
  }

 private:
  // Joins the threads that are done; each has only its exit left. The caller holds mutex_.
  void join_finished() {
    for (const std::thread::id id : finished_) {
      const auto found = threads_.find(id);
      found->second.join();
      threads_.erase(found);
    }
    finished_.clear();
  }

  const std::size_t most_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::thread::id, std::thread> threads_;  // every thread not yet joined
  std::vector<std::thread::id> finished_;           // those of them that are done
};

}  // namespace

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

Answer error_answer(int status, std::string_view message_utf8) {
  return {status, answer_json(status, message_utf8)};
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
    : config_(std::move(config)), server_(std::make_unique<httplib::Server>()) {
  // The library's own bounds: a client that sends or takes nothing for the time-out loses its
  // connection, and a kept connection serves up to keep_alive_requests requests.
  const auto seconds = [](std::chrono::milliseconds ms) {
    return std::make_pair(static_cast<time_t>(ms.count() / 1000),
                          static_cast<time_t>(ms.count() % 1000 * 1000));
  };
  const auto [read_s, read_us] = seconds(config_.read_timeout);
  const auto [write_s, write_us] = seconds(config_.write_timeout);
  server_->set_read_timeout(read_s, read_us);
  server_->set_write_timeout(write_s, write_us);
  server_->set_keep_alive_timeout(std::max<time_t>(1, read_s));
  server_->set_keep_alive_max_count(config_.keep_alive_requests);
  // The library writes an answer's head and body apart; on a kept connection Nagle's algorithm
  // would hold the body back until the client's delayed acknowledgement of the head.
  server_->set_tcp_nodelay(true);
  server_->new_task_queue = [most = config_.max_connections] {
    return new ConnectionThreads(most);
  };
  server_->set_payload_max_length(config_.max_body_bytes);
  // SO_REUSEADDR alone, not the library's default SO_REUSEPORT as well: a port that another
  // service listens on is refused rather than shared, so no query is answered by the wrong one.
  server_->set_socket_options([this](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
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
      [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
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
  port_ = bound;
  return bound;
}

bool Service::run() { return server_->listen_after_bind(); }

void shut_down_accepted_connections(int port) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    int local_port = -1;
    if (local.ss_family == AF_INET) {
      local_port = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    } else if (local.ss_family == AF_INET6) {
      local_port = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    }
    if (local_port != port) continue;
    int listening = 0;
    length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening != 0) {
      continue;
    }
    ::shutdown(fd, SHUT_RD);
  }
  ::closedir(fds);
}

void Service::stop() {
  server_->stop();
  if (port_ > 0) shut_down_accepted_connections(port_);
}

}  // namespace standin
