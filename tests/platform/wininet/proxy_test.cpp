// Proxies: the platform's list syntax, the absolute-URL form for plain HTTP, CONNECT for HTTPS,
// and no proxy taken from the environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/platform/wininet/exchange.h"
#include "tests/platform/wininet/servers.h"
#include "tests/platform/wininet/settings_guard.h"

namespace wininet_test {
namespace {

using namespace platform::wininet;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string request_line(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

TEST(WininetProxy, PlainHttpGoesToTheProxyWithTheAbsoluteUrl) {
  RawServer proxy([](Connection& c, const std::string&) { c.send(response(200, "from proxy")); });
  std::string list = "https=127.0.0.1:1 http=127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    std::uint16_t port;
    std::string line;
    std::string host;
  };
  const Case cases[] = {
      {8080, "GET http://127.0.0.1:8080/a/b?q=1 HTTP/1.1", "Host: 127.0.0.1:8080"},
      {0, "GET http://127.0.0.1/a/b?q=1 HTTP/1.1", "Host: 127.0.0.1"},  // 0: port 80
  };
  for (const Case& c : cases) {
    Call call;
    call.access = INTERNET_OPEN_TYPE_PROXY;
    call.proxy = list.c_str();
    call.bypass = "";
    call.port = c.port;
    call.object = "/a/b?q=1";
    call.headers = "X-Mine: 1";
    Exchange result = exchange(call);
    ASSERT_TRUE(result.sent) << result.send_error;
    EXPECT_EQ(result.body, "from proxy");
    std::string request = proxy.last_request();
    EXPECT_EQ(request_line(request), c.line);
    EXPECT_THAT(header_lines_of(request),
                ElementsAre(c.host, "User-Agent: test-agent/1.0", "X-Mine: 1"));
  }
}

TEST(WininetProxy, HttpsTunnelsWithConnectToTheDefaultPort) {
  RawServer proxy([](Connection& c, const std::string&) {
    c.send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  });
  std::string list = "127.0.0.1:" + std::to_string(proxy.port());
  Call call;
  call.access = INTERNET_OPEN_TYPE_PROXY;
  call.proxy = list.c_str();
  call.bypass = "";
  call.flags = INTERNET_FLAG_SECURE;
  call.port = 0;
  Exchange result = exchange(call);
  EXPECT_FALSE(result.sent);  // the proxy refused the tunnel
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(request_line(proxy.last_request()), "CONNECT 127.0.0.1:443 HTTP/1.1");
}

TEST(WininetProxy, ThroughTinyproxyForPlainHttpAndForHttps) {
  SettingsGuard guard;
  update_settings([&](Settings& s) { s.ca_file = certificates().ca_file; });
  TlsServer tls(certificates().server_cert, certificates().server_key);
  Tinyproxy tinyproxy(tls.port());
  ASSERT_TRUE(tinyproxy.running()) << tinyproxy.log();
  RawServer target([](Connection& c, const std::string&) { c.send(response(200, "plain")); });
  std::string list = "127.0.0.1:" + std::to_string(tinyproxy.port());

  Call plain;
  plain.access = INTERNET_OPEN_TYPE_PROXY;
  plain.proxy = list.c_str();
  plain.bypass = "";
  plain.port = target.port();
  plain.object = "/via/proxy";
  Exchange result = exchange(plain);
  ASSERT_TRUE(result.sent) << result.send_error << tinyproxy.log();
  EXPECT_EQ(result.body, "plain");
  EXPECT_THAT(target.last_request(), HasSubstr("\r\nVia: "));
  EXPECT_THAT(tinyproxy.log(), HasSubstr("GET http://127.0.0.1:" + std::to_string(target.port()) +
                                         "/via/proxy HTTP/1.1"));

  Call secure = plain;
  secure.port = tls.port();
  secure.object = "/hello";
  secure.flags = INTERNET_FLAG_SECURE;
  result = exchange(secure);
  ASSERT_TRUE(result.sent) << result.send_error << tinyproxy.log();
  EXPECT_EQ(result.body, "hello over tls");
  EXPECT_THAT(tinyproxy.log(), HasSubstr("CONNECT 127.0.0.1:" + std::to_string(tls.port())));
}

// The credentials of a proxy URL go to the proxy alone, Basic from the first request on: in the
// request to a plain-HTTP proxy and on the CONNECT of a tunnel. "user:s:cr;t" is
// "dXNlcjpzOmNyO3Q=" in Base64.
TEST(WininetProxy, CredentialsOfAProxyUrlGoToTheProxyAsBasic) {
  RawServer proxy(
      [](Connection& c, const std::string& request) {
        c.send(request.starts_with("CONNECT")
                   ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"
                   : response(200, "from proxy"));
      },
      /*concurrent=*/true);
  const std::string list = "http://user:s%3Acr%3Bt@127.0.0.1:" + std::to_string(proxy.port());
  const std::string expected = "Proxy-Authorization: Basic dXNlcjpzOmNyO3Q=";
  Call plain;
  plain.access = INTERNET_OPEN_TYPE_PROXY;
  plain.proxy = list.c_str();
  plain.bypass = "";
  plain.port = 8080;
  Exchange result = exchange(plain);
  ASSERT_TRUE(result.sent) << result.send_error;
  EXPECT_THAT(header_lines_of(proxy.last_request()),
              ElementsAre("Host: 127.0.0.1:8080", expected, "User-Agent: test-agent/1.0"));

  Call secure = plain;
  secure.flags = INTERNET_FLAG_SECURE;
  secure.port = 0;
  EXPECT_FALSE(exchange(secure).sent);  // the proxy refused the tunnel
  EXPECT_EQ(request_line(proxy.last_request()), "CONNECT 127.0.0.1:443 HTTP/1.1");
  EXPECT_THAT(header_lines_of(proxy.last_request()), ::testing::Contains(expected));

  // A Proxy-Authorization line of the caller's wins: it is the only one.
  Call own = plain;
  own.headers = "Proxy-Authorization: Basic b3duOnB3";
  ASSERT_TRUE(exchange(own).sent);
  EXPECT_THAT(header_lines_of(proxy.last_request()),
              ElementsAre("Host: 127.0.0.1:8080", "User-Agent: test-agent/1.0",
                          "Proxy-Authorization: Basic b3duOnB3"));
}

TEST(WininetProxy, ThroughTinyproxyThatAsksForCredentials) {
  SettingsGuard guard;
  update_settings([&](Settings& s) { s.ca_file = certificates().ca_file; });
  TlsServer tls(certificates().server_cert, certificates().server_key);
  Tinyproxy tinyproxy(tls.port(), "user secret");
  ASSERT_TRUE(tinyproxy.running()) << tinyproxy.log();
  RawServer target([](Connection& c, const std::string&) { c.send(response(200, "plain")); });
  const std::string port = std::to_string(tinyproxy.port());
  const std::string with = "http://user:secret@127.0.0.1:" + port;
  const std::string without = "127.0.0.1:" + port;

  Call plain;
  plain.access = INTERNET_OPEN_TYPE_PROXY;
  plain.bypass = "";
  plain.port = target.port();
  plain.proxy = without.c_str();
  // Refused, plain and through a tunnel: the proxy's own error, with its status.
  Exchange result = exchange(plain);
  EXPECT_FALSE(result.sent);
  EXPECT_EQ(result.send_error, ERROR_INTERNET_PROXY_REFUSED) << tinyproxy.log();
  EXPECT_EQ(result.proxy_status, "407");
  plain.proxy = with.c_str();
  result = exchange(plain);
  ASSERT_TRUE(result.sent) << result.send_error << tinyproxy.log();
  EXPECT_EQ(result.body, "plain");

  Call secure = plain;
  secure.port = tls.port();
  secure.object = "/hello";
  secure.flags = INTERNET_FLAG_SECURE;
  result = exchange(secure);
  ASSERT_TRUE(result.sent) << result.send_error << tinyproxy.log();
  EXPECT_EQ(result.body, "hello over tls");
  secure.proxy = without.c_str();
  result = exchange(secure);
  EXPECT_FALSE(result.sent);
  EXPECT_EQ(result.send_error, ERROR_INTERNET_PROXY_REFUSED) << tinyproxy.log();
  EXPECT_EQ(result.proxy_status, "407");
  EXPECT_EQ(result.raw_headers, "");
}

// Sets every proxy variable libcurl knows to a dead loopback port for the test's lifetime.
class DeadProxyEnvironment {
 public:
  DeadProxyEnvironment() {
    std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
    for (const char* name : kNames) ::setenv(name, dead.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
  }
  ~DeadProxyEnvironment() {
    for (const char* name : kNames) ::unsetenv(name);
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                           "ALL_PROXY",  "all_proxy",   "HTTP_PROXY"};
};

TEST(WininetProxy, EnvironmentVariablesAreNeverUsed) {
  DeadProxyEnvironment environment;
  SettingsGuard guard;
  update_settings([&](Settings& s) { s.ca_file = certificates().ca_file; });
  RawServer plain([](Connection& c, const std::string&) { c.send(response(200, "direct")); });
  TlsServer tls(certificates().server_cert, certificates().server_key);

  Call direct;
  direct.port = plain.port();
  Exchange result = exchange(direct);
  ASSERT_TRUE(result.sent) << result.send_error;
  EXPECT_EQ(result.body, "direct");

  // A list with only an entry for plain HTTP sends HTTPS direct, not by the environment.
  RawServer proxy([](Connection& c, const std::string&) { c.send(response(200, "proxied")); });
  std::string list = "http=127.0.0.1:" + std::to_string(proxy.port());
  Call secure;
  secure.access = INTERNET_OPEN_TYPE_PROXY;
  secure.proxy = list.c_str();
  secure.bypass = "";
  secure.port = tls.port();
  secure.object = "/hello";
  secure.flags = INTERNET_FLAG_SECURE;
  result = exchange(secure);
  ASSERT_TRUE(result.sent) << result.send_error;
  EXPECT_EQ(result.body, "hello over tls");
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace wininet_test
