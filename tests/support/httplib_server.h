// cpp-httplib servers on a free port of 127.0.0.1 (or of ::1), each running on its own thread,
// over HTTP or, given a certificate and key, HTTPS: the plain HttplibServer for tests that
// register their own handlers, and the scripted LoopbackServer on top of it, which records every
// request and answers with whatever the test set last.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "safeurl/tools/service.h"

namespace safeurl::testing_support {

// The certificate (PEM) of an HTTPS server and its key.
struct TlsFiles {
  std::string cert;
  std::string key;
};

// Register the handlers on server(), then start(); the destructor stops the server, ends its
// kept connections at once and joins its thread.
class HttplibServer {
 public:
  // Plain HTTP.
  HttplibServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {}
  // HTTPS with `tls`.
  explicit HttplibServer(const TlsFiles& tls)
      : server_(std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str())),
        scheme_("https") {}
  ~HttplibServer() {
    if (!thread_.joinable()) return;
    server_->stop();
    standin::shut_down_accepted_connections(port_);
    thread_.join();
  }
  HttplibServer(const HttplibServer&) = delete;
  HttplibServer& operator=(const HttplibServer&) = delete;

  httplib::Server& server() { return *server_; }

  // Binds a free port of `host` (a loopback address, "::1" for IPv6) and serves from there on;
  // returns once the server's loop runs. Throws std::runtime_error when no port can be bound.
  void start(const std::string& host = "127.0.0.1") {
    // Head and body go in separate writes: without this a kept connection waits for the
    // client's delayed acknowledgement before each body.
    server_->set_tcp_nodelay(true);
    authority_ = host.find(':') == std::string::npos ? host : "[" + host + "]";
    port_ = server_->bind_to_any_port(host);
    if (port_ <= 0) throw std::runtime_error("httplib bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket listens from bind on, so requests would queue until the loop runs; stop() only
    // takes effect once it does.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" ("http://[::1]:<port>" on IPv6, https:// with TLS) followed by
  // `path`.
  std::string url(std::string_view path) const {
    return scheme_ + "://" + authority_ + ":" + std::to_string(port_) + std::string(path);
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  std::string authority_;  // the host as a URL writes it
  int port_ = 0;
  std::thread thread_;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
};

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  std::string location;  // sent as Location when not empty
};

// Answers every GET and POST with the answer set last (200 with an empty JSON body at first).
class LoopbackServer {
 public:
  LoopbackServer() { start("127.0.0.1"); }
  explicit LoopbackServer(const TlsFiles& tls) : http_(tls) { start("127.0.0.1"); }
  // On `host`, e.g. "::1".
  explicit LoopbackServer(const std::string& host) { start(host); }

  int port() const { return http_.port(); }
  std::string url(std::string_view path = "/safeurl/api/") const { return http_.url(path); }

  // Every later request gets this answer.
  void answer(int status, std::string body,
              std::string content_type = "application/json; charset=utf-8",
              std::string location = "") {
    std::lock_guard lock(mutex_);
    answer_ = {status, std::move(body), std::move(content_type), std::move(location)};
  }
  void answer_json(std::string body_utf8) { answer(200, std::move(body_utf8)); }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void start(const std::string& host) {
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.method, req.path, req.body, req.headers});
      res.status = answer_.status;
      if (!answer_.location.empty()) res.set_header("Location", answer_.location);
      res.set_content(answer_.body, answer_.content_type);
    };
    http_.server().Post(".*", handle);
    http_.server().Get(".*", handle);
    http_.start(host);
  }

  mutable std::mutex mutex_;
  ScriptedAnswer answer_;
  std::vector<RecordedRequest> requests_;
  HttplibServer http_;  // last, so its thread stops before the state its handler uses goes
};

}  // namespace safeurl::testing_support
