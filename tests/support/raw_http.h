// HTTP messages as raw bytes, for servers that answer byte for byte and tests that check what a
// client put on the wire.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace safeurl::testing_support {

// A response with a Content-Length body that ends its connection: "HTTP/1.1 <status>", then
// `extra_headers` (each line ended by "\r\n"), Content-Length, Connection: close, the blank line
// and `body`.
//   http_response("200 OK", "hi") ==
//       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"
std::string http_response(std::string_view status, std::string_view body,
                          std::string_view extra_headers = "");

// The same without Connection: close, so the client may send its next request on the
// connection.
//   keep_alive_response("404 Gone", "", "X-A: 1\r\n") ==
//       "HTTP/1.1 404 Gone\r\nX-A: 1\r\nContent-Length: 0\r\n\r\n"
std::string keep_alive_response(std::string_view status, std::string_view body,
                                std::string_view extra_headers = "");

// One received request taken apart at its line ends ("\r\n").
struct ParsedRequest {
  std::string request_line;               // "GET /a?b HTTP/1.1"
  std::string target;                     // "/a?b"; empty when the line has fewer than two spaces
  std::vector<std::string> header_lines;  // in the order received, without their line ends
  std::string body;                       // everything after the blank line
};
// `raw` up to its first blank line is the head; without one, all of it is.
ParsedRequest parse_request(std::string_view raw);

// The value of the first Content-Length line of a head (the request or status line, then header
// lines each ended by "\r\n"), its name in any letter case; 0 without one or when it is no
// number.
//   content_length("POST / HTTP/1.1\r\ncontent-LENGTH: 12\r\n") == 12
std::size_t content_length(std::string_view head);

}  // namespace safeurl::testing_support
