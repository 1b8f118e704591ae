// A scripted HTTP server on 127.0.0.1 for the query and window tests: it records every request it
// gets and answers with whatever the test sets. Given a certificate and key it speaks HTTPS.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace safeurl::testing_support {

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

// The certificate (PEM) of an HTTPS server and its key.
struct TlsFiles {
  std::string cert;
  std::string key;
};

class LoopbackServer {
 public:
  LoopbackServer() : LoopbackServer(std::make_unique<httplib::Server>(), "http") {}
  explicit LoopbackServer(const TlsFiles& tls)
      : LoopbackServer(std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str()),
                       "https") {}
  ~LoopbackServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/safeurl/api/") const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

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
  LoopbackServer(std::unique_ptr<httplib::Server> server, std::string scheme)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.method, req.path, req.body, req.headers});
      res.status = answer_.status;
      if (!answer_.location.empty()) res.set_header("Location", answer_.location);
      res.set_content(answer_.body, answer_.content_type);
    };
    server_->Post(".*", handle);
    server_->Get(".*", handle);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket listens from bind on, so requests queue until the loop runs; this only makes
    // sure the loop has started before the test goes on.
    while (!server_->is_running()) std::this_thread::yield();
  }

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  ScriptedAnswer answer_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace safeurl::testing_support
