// A raw HTTP server on 127.0.0.1 for tests: it records the exact bytes of every request it
// receives and answers each with a canned reply, so tests can check what went out on the wire
// and feed the client responses no ordinary server would send.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace safeurl::testing_support {

class CaptureServer {
 public:
  // What the server does after writing a reply.
  enum class Ending {
    kClose,  // closes the connection in order (the client sees the end of the stream)
    kReset,  // aborts the connection (the client sees a reset)
    kStall,  // keeps the connection open and sends nothing more until the server goes
  };
  struct Reply {
    std::string bytes;
    Ending ending = Ending::kClose;
  };

  // Starts listening on a free port. Connections are answered one after another with
  // `replies` in order; once they are used up the last one is repeated.
  explicit CaptureServer(std::vector<Reply> replies);
  // A server that answers every request with `response` and closes.
  explicit CaptureServer(std::string response);
  ~CaptureServer();
  CaptureServer(const CaptureServer&) = delete;
  CaptureServer& operator=(const CaptureServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const;
  // The bytes of each request received so far (request line, headers, blank line, body).
  std::vector<std::string> requests() const;

 private:
  void serve();
  void answer(int fd, const Reply& reply);

  std::vector<Reply> replies_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> stalled_;  // connections kept open until the server goes
  std::thread thread_;
};

// "HTTP/1.1 <status>" with the given header lines, Content-Length and Connection: close.
std::string http_response(std::string_view status, std::string_view body,
                          std::string_view extra_headers = "");

// One received request taken apart.
struct ParsedRequest {
  std::string request_line;
  std::vector<std::string> header_lines;  // in the order received
  std::string body;
};
ParsedRequest parse_request(std::string_view raw);

// A free loopback port with nothing listening on it.
int unused_port();

}  // namespace safeurl::testing_support
