// A raw server on 127.0.0.1 (tests/support) that answers each connection with a canned reply
// and then ends it, so tests can check what went out on the wire and feed the client responses
// no ordinary server would send.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/raw_http.h"
#include "tests/support/raw_server.h"

namespace safeurl::testing_support {

class CaptureServer {
 public:
  // What the server does after writing a reply.
  enum class Ending {
    kClose,  // closes the connection in order (the client sees the end of the stream)
    kReset,  // aborts the connection (the client sees a reset)
    kStall,  // keeps the connection open and sends nothing more until the client goes
  };
  struct Reply {
    std::string bytes;
    Ending ending = Ending::kClose;
  };

  // Starts listening on a free port. Requests are answered one after another with `replies` in
  // order, one request per connection; once they are used up the last one is repeated.
  explicit CaptureServer(std::vector<Reply> replies)
      : replies_(std::move(replies)),
        server_([this](Connection& c, const std::string&) { play(c); }) {}
  // A server that answers every request with `response` and closes.
  explicit CaptureServer(std::string response)
      : CaptureServer(std::vector<Reply>{Reply{std::move(response)}}) {}

  int port() const { return server_.port(); }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const { return server_.url(path); }
  // The bytes of each request received so far (request line, headers, blank line, body).
  std::vector<std::string> requests() const { return server_.requests(); }

 private:
  // Runs on the server's one thread.
  void play(Connection& c) {
    const Reply& reply = replies_[std::min(served_++, replies_.size() - 1)];
    c.send(reply.bytes);
    switch (reply.ending) {
      case Ending::kClose:
        c.finish();
        c.wait_for_peer_close();  // lets the client read to the end before the socket goes
        c.close();
        break;
      case Ending::kReset:
        c.reset();
        break;
      case Ending::kStall:
        c.wait_for_peer_close();
        c.close();
        break;
    }
  }

  std::vector<Reply> replies_;
  std::size_t served_ = 0;
  RawServer server_;  // last, so its thread stops before the replies go
};

}  // namespace safeurl::testing_support
