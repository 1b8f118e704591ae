// TLS: peers verified against the system store or the configured CA file.
#include <gtest/gtest.h>

#include "tests/platform/wininet/exchange.h"
#include "tests/platform/wininet/servers.h"
#include "tests/platform/wininet/settings_guard.h"

namespace wininet_test {
namespace {

using namespace platform::wininet;

Call secure_call(std::uint16_t port, const char* object) {
  Call call;
  call.port = port;
  call.object = object;
  call.flags = INTERNET_FLAG_SECURE;
  return call;
}

TEST(WininetTls, ACertificateFromTheConfiguredCaIsAccepted) {
  SettingsGuard guard;
  update_settings([&](Settings& s) { s.ca_file = certificates().ca_file; });
  TlsServer server(certificates().server_cert, certificates().server_key);
  Exchange result = exchange(secure_call(server.port(), "/hello"));
  ASSERT_TRUE(result.sent) << result.send_error;
  EXPECT_EQ(result.body, "hello over tls");
  EXPECT_TRUE(result.raw_headers.starts_with("HTTP/1.1 200 OK\r\n")) << result.raw_headers;
}

TEST(WininetTls, RejectedCertificatesFailTheSendAndReadNothing) {
  struct Case {
    const char* name;
    std::string cert, key, ca_file;
  };
  const TestCertificates& c = certificates();
  const Case cases[] = {
      {"self-signed", c.self_signed_cert, c.self_signed_key, c.ca_file},
      {"unknown CA with the system store", c.server_cert, c.server_key, ""},
  };
  for (const Case& test : cases) {
    SettingsGuard guard;
    update_settings([&](Settings& s) { s.ca_file = test.ca_file; });
    TlsServer server(test.cert, test.key);
    Exchange result = exchange(secure_call(server.port(), "/hello"));
    EXPECT_FALSE(result.sent) << test.name;
    EXPECT_EQ(result.send_error, ERROR_INTERNET_SECURITY_CERT_ERROR) << test.name;
    EXPECT_FALSE(result.read_ok) << test.name;
    EXPECT_EQ(result.body, "") << test.name;
    EXPECT_EQ(result.raw_headers, "") << test.name;
  }
}

TEST(WininetTls, ARedirectFromHttpsToPlainHttpIsNotFollowed) {
  SettingsGuard guard;
  update_settings([&](Settings& s) { s.ca_file = certificates().ca_file; });
  RawServer plain([](Connection& c, const std::string&) { c.send(response(200, "plain")); });
  TlsServer server(certificates().server_cert, certificates().server_key,
                   "http://127.0.0.1:" + std::to_string(plain.port()) + "/landed");
  Exchange result = exchange(secure_call(server.port(), "/to-http"));
  ASSERT_TRUE(result.sent) << result.send_error;
  EXPECT_TRUE(result.raw_headers.starts_with("HTTP/1.1 302 ")) << result.raw_headers;
  EXPECT_EQ(result.body, "moved");
  EXPECT_TRUE(plain.requests().empty());
}

TEST(WininetTls, ARedirectFromHttpToHttpsIsFollowedOnlyWithItsFlag) {
  SettingsGuard guard;
  update_settings([&](Settings& s) { s.ca_file = certificates().ca_file; });
  TlsServer tls(certificates().server_cert, certificates().server_key);
  std::string location = "https://127.0.0.1:" + std::to_string(tls.port()) + "/hello";
  RawServer plain([location](Connection& c, const std::string&) {
    c.send(response(302, "to tls", "Location: " + location + "\r\n"));
  });
  for (bool flag : {true, false}) {
    Call call;
    call.port = plain.port();
    call.flags = flag ? INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS : 0;
    Exchange result = exchange(call);
    ASSERT_TRUE(result.sent) << result.send_error;
    EXPECT_EQ(result.body, flag ? "hello over tls" : "to tls");
  }
}

}  // namespace
}  // namespace wininet_test
