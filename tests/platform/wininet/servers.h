// The shared loopback servers (tests/support) under the names the layer's tests use, with the
// response and request helpers in the form these tests write them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/raw_http.h"
#include "tests/support/raw_server.h"
#include "tests/support/sockets.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tinyproxy.h"
#include "tests/support/tls_server.h"

namespace wininet_test {

using safeurl::testing_support::certificates;
using safeurl::testing_support::closed_port;
using safeurl::testing_support::Connection;
using safeurl::testing_support::FullListener;
using safeurl::testing_support::RawServer;
using safeurl::testing_support::TestCertificates;
using safeurl::testing_support::Tinyproxy;
using safeurl::testing_support::TlsServer;

// A response with a Content-Length body and the given extra header lines (each ending "\r\n"),
// keeping the connection open; its reason phrase is "Status".
//   response(204, "") == "HTTP/1.1 204 Status\r\nContent-Length: 0\r\n\r\n"
inline std::string response(int status, std::string_view body,
                            std::string_view extra_headers = "") {
  return safeurl::testing_support::keep_alive_response(std::to_string(status) + " Status", body,
                                                       extra_headers);
}

// The request target of a raw request ("GET /a HTTP/1.1" -> "/a").
inline std::string target_of(std::string_view request) {
  return safeurl::testing_support::parse_request(request).target;
}
// The header lines of a raw request, without the request line, in order.
inline std::vector<std::string> header_lines_of(std::string_view request) {
  return safeurl::testing_support::parse_request(request).header_lines;
}
// The body of a raw request.
inline std::string body_of(std::string_view request) {
  return safeurl::testing_support::parse_request(request).body;
}

}  // namespace wininet_test
