// A TLS server on a free port of 127.0.0.1 (cpp-httplib), for the certificates of
// test_certificates.h.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/httplib_server.h"

namespace safeurl::testing_support {

// Serves GET /hello ("hello over tls") and GET /to-http (a 302 to `plain_redirect`) with the
// PEM files `cert` and `key`, from construction on.
class TlsServer {
 public:
  TlsServer(const std::string& cert, const std::string& key, std::string plain_redirect = "");

  std::uint16_t port() const { return static_cast<std::uint16_t>(server_.port()); }

 private:
  HttplibServer server_;
};

}  // namespace safeurl::testing_support
