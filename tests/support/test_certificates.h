// A certificate authority and server certificates made with the openssl command at test time,
// for TLS servers on loopback.
#pragma once

#include <string>

namespace safeurl::testing_support {

// Files in a temporary folder that goes when the test program ends.
struct TestCertificates {
  std::string ca_file;      // the CA certificate that signed server_cert
  std::string server_cert;  // for 127.0.0.1 and localhost
  std::string server_key;
  std::string self_signed_cert;  // for 127.0.0.1, signed by itself
  std::string self_signed_key;
};

// Made on the first call, the same files after it. Throws std::runtime_error when a step fails.
const TestCertificates& certificates();

}  // namespace safeurl::testing_support
