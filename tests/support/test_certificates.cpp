#include "tests/support/test_certificates.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace safeurl::testing_support {
namespace {

void run_or_throw(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

}  // namespace

const TestCertificates& certificates() {
  static const TempDir dir("safeurl-test-tls-");
  static const TestCertificates made = [] {
    TestCertificates c;
    c.ca_file = dir.file("ca.pem");
    c.server_cert = dir.file("server.pem");
    c.server_key = dir.file("server.key");
    c.self_signed_cert = dir.file("self.pem");
    c.self_signed_key = dir.file("self.key");
    const std::string ca_key = dir.file("ca.key");
    const std::string csr = dir.file("server.csr");
    const std::string ext = dir.file("server.ext");
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run_or_throw("openssl req -x509" + ec + " -keyout " + ca_key + " -out " + c.ca_file +
                 " -days 2 -subj /CN=safeurl-test-ca"
                 " -addext basicConstraints=critical,CA:TRUE"
                 " -addext keyUsage=critical,keyCertSign,cRLSign");
    run_or_throw("openssl req" + ec + " -keyout " + c.server_key + " -out " + csr +
                 " -subj /CN=localhost");
    {
      std::ofstream out(ext);
      out << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
             "extendedKeyUsage=serverAuth\n";
    }
    run_or_throw("openssl x509 -req -in " + csr + " -CA " + c.ca_file + " -CAkey " + ca_key +
                 " -CAcreateserial -days 2 -out " + c.server_cert + " -extfile " + ext);
    run_or_throw("openssl req -x509" + ec + " -keyout " + c.self_signed_key + " -out " +
                 c.self_signed_cert +
                 " -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1");
    return c;
  }();
  return made;
}

}  // namespace safeurl::testing_support
