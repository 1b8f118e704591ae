#include "tests/support/raw_http.h"

#include <cstdlib>

#include "safeurl/platform/encoding/ascii.h"

namespace safeurl::testing_support {
namespace {

std::string response(std::string_view status, std::string_view body, std::string_view extra_headers,
                     bool close) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\n";
  out += extra_headers;
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace

std::string http_response(std::string_view status, std::string_view body,
                          std::string_view extra_headers) {
  return response(status, body, extra_headers, true);
}

std::string keep_alive_response(std::string_view status, std::string_view body,
                                std::string_view extra_headers) {
  return response(status, body, extra_headers, false);
}

ParsedRequest parse_request(std::string_view raw) {
  ParsedRequest out;
  const std::size_t head_end = raw.find("\r\n\r\n");
  std::string_view head = raw.substr(0, head_end);
  if (head_end != std::string_view::npos) out.body = std::string(raw.substr(head_end + 4));
  bool first = true;
  while (!head.empty()) {
    const std::size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    if (first) {
      out.request_line = std::string(line);
      first = false;
    } else {
      out.header_lines.emplace_back(line);
    }
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  }
  const std::size_t space = out.request_line.find(' ');
  const std::size_t second =
      space == std::string::npos ? std::string::npos : out.request_line.find(' ', space + 1);
  if (second != std::string::npos)
    out.target = out.request_line.substr(space + 1, second - space - 1);
  return out;
}

std::size_t content_length(std::string_view head) {
  constexpr std::string_view kName = "content-length:";
  for (std::size_t eol = head.find("\r\n"); eol != std::string_view::npos;) {
    const std::size_t start = eol + 2;
    eol = head.find("\r\n", start);
    const std::string_view line = head.substr(start, eol - start);
    if (line.size() >= kName.size() &&
        platform::encoding::ascii_iequals(line.substr(0, kName.size()), kName)) {
      return std::strtoul(std::string(line.substr(kName.size())).c_str(), nullptr, 10);
    }
  }
  return 0;
}

}  // namespace safeurl::testing_support
