// web_request over TLS against a loopback server whose certificate comes from a CA made at test
// time (the HTTP layer's own test servers).
#include <gtest/gtest.h>

#include <string>

#include "safeurl/http/web_request.h"
#include "safeurl/platform/wininet/wininet.h"
#include "tests/platform/wininet/servers.h"

namespace safeurl {
namespace {

class WebRequestTls : public testing::Test {
 protected:
  void SetUp() override { saved_ = platform::wininet::settings(); }
  void TearDown() override {
    platform::wininet::update_settings([this](platform::wininet::Settings& s) { s = saved_; });
  }
  platform::wininet::Settings saved_;
};

TEST_F(WebRequestTls, UpperCaseSchemeCountsAsHttps) {
  const auto& certs = wininet_test::certificates();
  platform::wininet::update_settings(
      [&](platform::wininet::Settings& s) { s.ca_file = certs.ca_file; });
  wininet_test::TlsServer server(certs.server_cert, certs.server_key);
  Text headers_out;
  const Bytes body = web_request("HTTPS://127.0.0.1:" + std::to_string(server.port()) + "/hello",
                                 kGet, {}, nullptr, nullptr, nullptr, &headers_out);
  EXPECT_EQ(body.view(), "hello over tls");
  EXPECT_TRUE(headers_out.view().starts_with("HTTP/1.1 200 OK\r\n")) << headers_out.str();
}

TEST_F(WebRequestTls, RejectedCertificateGivesEmptyResults) {
  const auto& certs = wininet_test::certificates();
  platform::wininet::update_settings(
      [&](platform::wininet::Settings& s) { s.ca_file = certs.ca_file; });
  wininet_test::TlsServer server(certs.self_signed_cert, certs.self_signed_key);
  Text headers_out = "stale";
  Text cookies_out = "stale";
  const Bytes body = web_request("https://127.0.0.1:" + std::to_string(server.port()) + "/hello",
                                 kGet, {}, nullptr, &cookies_out, nullptr, &headers_out);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(headers_out.str(), "");
  EXPECT_EQ(cookies_out.str(), "");
}

}  // namespace
}  // namespace safeurl
