// Capture of a response's raw header text as libcurl hands it over, one line per call.
//
// The text kept is that of the last response head: the status line and every header line as
// received, each ended by "\r\n" (a line that arrived with a bare "\n" gets "\r\n" too). A new
// status line starts the capture afresh, so interim 1xx heads and the heads of responses that
// were left behind do not show. The blank line that ends a head is not part of the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::wininet {

class RawHeaderCapture {
 public:
  // `max_bytes` bounds the text; a longer head makes add_line() fail.
  explicit RawHeaderCapture(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // Takes one line as received (with its line end). False when the head grows past the bound.
  // Lines after a complete final head (trailers) are ignored.
  bool add_line(std::string_view line);

  // True once the blank line ending a non-1xx head has arrived.
  bool complete() const { return complete_; }
  // The status code of the current head, 0 before a status line.
  int status() const { return status_; }
  // The captured text, e.g. "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n".
  const std::string& text() const { return text_; }

  void clear();

 private:
  std::size_t max_bytes_;
  std::string text_;
  int status_ = 0;
  bool complete_ = false;
};

}  // namespace platform::wininet
