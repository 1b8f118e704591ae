#include "tests/support/tls_server.h"

#include <utility>

namespace safeurl::testing_support {

TlsServer::TlsServer(const std::string& cert, const std::string& key, std::string plain_redirect)
    : server_(TlsFiles{cert, key}) {
  server_.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello over tls", "text/plain");
  });
  server_.server().Get("/to-http", [location = std::move(plain_redirect)](const httplib::Request&,
                                                                          httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", location);
    res.set_content("moved", "text/plain");
  });
  server_.start();
}

}  // namespace safeurl::testing_support
