// The capture of a response head's lines as they arrive, within its bound.
#include "raw_headers.h"

namespace platform::wininet {
namespace {

// The code of a status line such as "HTTP/1.1 404 Not Found", 0 when there is none.
int parse_status(std::string_view line) {
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  int code = 0;
  std::size_t digits = 0;
  for (std::size_t i = space + 1; i < line.size() && digits < 3; ++i, ++digits) {
    char c = line[i];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return digits == 3 ? code : 0;
}

}  // namespace

bool RawHeaderCapture::add_line(std::string_view line) {
  if (complete_) return true;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    text_.clear();
    status_ = parse_status(line);
  }
  if (line.empty()) {
    if (status_ >= 200 || status_ == 0) {
      complete_ = true;
    } else {
      text_.clear();  // an interim head; the real one follows
      status_ = 0;
    }
    return true;
  }
  if (text_.size() + line.size() + 2 > max_bytes_) return false;
  text_.append(line);
  text_.append("\r\n");
  return true;
}

void RawHeaderCapture::clear() {
  text_.clear();
  status_ = 0;
  complete_ = false;
}

}  // namespace platform::wininet
