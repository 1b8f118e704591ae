// A raw server on 127.0.0.1 that answers the way a broken or malicious peer would: for each
// request it runs a behaviour of the test's choosing on the bare connection (an endless body, a
// huge header line, a stall, a reset...) and then closes it. Switched to good(), it answers
// every later request with a well-formed JSON answer instead, so a test can check that the
// client recovers.
//
// Every behaviour is bounded: the tests' senders stop at kMaxSendBytes, and nothing on the
// connection waits longer than kMaxWait for the client, so a client that misbehaves cannot hang
// the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/raw_http.h"
#include "tests/support/raw_server.h"

namespace safeurl::testing_support {

class HostileServer {
 public:
  using Behaviour = std::function<void(Connection&)>;
  static constexpr std::size_t kMaxSendBytes = std::size_t{64} << 20;
  static constexpr std::chrono::seconds kMaxWait = Connection::kMaxWait;

  // Listens on a free loopback port; every request gets `behaviour` until good() is called.
  explicit HostileServer(Behaviour behaviour)
      : behaviour_(std::move(behaviour)),
        server_([this](Connection& c, const std::string&) { serve(c); }) {}

  // From now on every request is answered 200 with `json_utf8` as its body.
  void good(std::string json_utf8) {
    std::lock_guard lock(mutex_);
    good_ = true;
    good_json_ = std::move(json_utf8);
  }

  bool ok() const { return server_.port() > 0; }
  // "http://127.0.0.1:<port>" + path.
  std::string url(std::string_view path = "/safeurl/api/") const { return server_.url(path); }
  // Requests read so far, good and hostile alike.
  int requests() const { return static_cast<int>(server_.requests().size()); }

 private:
  // One request per connection: the answer or the behaviour, then the connection goes.
  void serve(Connection& c) {
    bool good = false;
    std::string json;
    {
      std::lock_guard lock(mutex_);
      good = good_;
      json = good_json_;
    }
    if (good) {
      c.send(http_response("200 OK", json, "Content-Type: application/json; charset=utf-8\r\n"));
    } else {
      behaviour_(c);
    }
    c.close();
  }

  Behaviour behaviour_;
  std::mutex mutex_;
  bool good_ = false;
  std::string good_json_;
  RawServer server_;  // last, so its thread stops before the state it reads goes
};

}  // namespace safeurl::testing_support
