// Connections kept and reused: across requests and threads, over TLS, when the server has closed
// a kept one, and what a tunnel with the caller's proxy credentials carries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exchange.h"
#include "servers.h"
#include "settings_guard.h"
#include "tests/support/httplib_server.h"
#include "tests/support/relay.h"

namespace {

using namespace platform::wininet;
using namespace wininet_test;
using safeurl::testing_support::LoopbackServer;
using safeurl::testing_support::Relay;
using safeurl::testing_support::TlsFiles;
using ::testing::HasSubstr;

TEST(WininetReuse, OneConnectionCarriesTwentyRequestsFromOneThreadOrFromEight) {
  for (int threads : {1, 8}) {
    RawServer server([](Connection& c,
                        const std::string& request) { c.send(response(200, target_of(request))); },
                     /*concurrent=*/true);
    std::mutex turn;  // one request at a time: only then can one connection carry them all
    int answered = 0;
    {
      std::vector<std::jthread> workers;
      workers.reserve(threads);
      for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
          for (int i = t; i < 20; i += threads) {
            std::lock_guard guard(turn);
            Call call;
            call.port = server.port();
            call.object = std::string("/").append(std::to_string(i));
            const Exchange result = exchange(call);
            if (result.sent && result.body == call.object) ++answered;
          }
        });
      }
    }
    EXPECT_EQ(answered, 20) << threads;
    EXPECT_EQ(server.connections(), 1) << threads;
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 20u) << threads;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    for (const std::string& request : requests) {
      const std::string target = target_of(request);
      EXPECT_EQ(request, std::string("GET ")
                             .append(target)
                             .append(" HTTP/1.1\r\n")
                             .append(host)
                             .append("User-Agent: test-agent/1.0\r\n\r\n"));
    }
  }
}

// Each connection answers its first request and closes on the second without a word, the way a
// server drops an idle connection just as the client reuses it. A GET goes again on a fresh
// connection and gets its answer; a POST, which the server may have acted on, is not sent again:
// it fails with its own error, and the next POST takes a new connection.
TEST(WininetReuse, AKeptConnectionTheServerClosedResendsAGetButNeverAPost) {
  struct Row {
    const char* verb;
    std::vector<DWORD> send_errors;  // of three requests in turn
    int connections;
    std::size_t requests;  // as the server read them
  };
  const Row rows[] = {
      {"GET", {ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS}, 3, 5},  // the first, then each twice
      {"POST", {ERROR_SUCCESS, ERROR_HTTP_NOT_RESENT, ERROR_SUCCESS}, 2, 3},
      {"PATCH", {ERROR_SUCCESS, ERROR_HTTP_NOT_RESENT, ERROR_SUCCESS}, 2, 3},
      {"DELETE", {ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS}, 3, 5},
  };
  for (const Row& row : rows) {
    RawServer server(
        [](Connection& c, const std::string&) {
          thread_local int served = 0;  // each connection runs on a thread of its own
          if (served++ == 0) {
            c.send(response(200, "answer"));
          } else {
            c.close();
          }
        },
        /*concurrent=*/true);
    for (int i = 0; i < 3; ++i) {
      Call call;
      call.port = server.port();
      call.verb = row.verb;
      call.body = "form=1";
      const Exchange result = exchange(call);
      EXPECT_EQ(result.send_error, row.send_errors[i]) << row.verb << " " << i;
      if (result.sent) {
        EXPECT_EQ(result.body, "answer") << row.verb << " " << i;
      }
    }
    EXPECT_EQ(server.connections(), row.connections) << row.verb;
    const std::vector<std::string> requests = server.requests();
    EXPECT_EQ(requests.size(), row.requests) << row.verb;
    for (const std::string& request : requests) EXPECT_EQ(body_of(request), "form=1") << row.verb;
  }
}

TEST(WininetReuse, HttpsReusesItsConnectionWithoutANewHandshake) {
  SettingsGuard guard;
  update_settings([&](Settings& s) { s.ca_file = certificates().ca_file; });
  TlsServer tls(certificates().server_cert, certificates().server_key);
  Relay relay(tls.port());  // counts the TCP connections, and so the handshakes
  for (int i = 0; i < 5; ++i) {
    Call call;
    call.port = relay.port();
    call.object = "/hello";
    call.flags = INTERNET_FLAG_SECURE;
    const Exchange result = exchange(call);
    ASSERT_TRUE(result.sent) << i << ": " << result.send_error;
    EXPECT_EQ(result.body, "hello over tls");
  }
  EXPECT_EQ(relay.connections(), 1);
}

// The caller's Proxy-Authorization is for the proxy: the tunnel opens with it (tinyproxy asks
// for it) and the origin behind the tunnel never sees it. Without it the tunnel is refused.
TEST(WininetReuse, ProxyAuthorizationGoesOnTheConnectRequestOnly) {
  SettingsGuard guard;
  update_settings([&](Settings& s) { s.ca_file = certificates().ca_file; });
  LoopbackServer origin(TlsFiles{certificates().server_cert, certificates().server_key});
  origin.answer(200, "through", "text/plain");
  Tinyproxy tinyproxy(static_cast<std::uint16_t>(origin.port()), "user secret");
  ASSERT_TRUE(tinyproxy.running()) << tinyproxy.log();
  const std::string list = "127.0.0.1:" + std::to_string(tinyproxy.port());
  for (bool with_credentials : {true, false}) {
    Call call;
    call.access = INTERNET_OPEN_TYPE_PROXY;
    call.proxy = list.c_str();
    call.bypass = "";
    call.port = static_cast<std::uint16_t>(origin.port());
    call.object = "/behind";
    call.flags = INTERNET_FLAG_SECURE;
    call.headers = "X-Mine: 1";
    if (with_credentials) call.headers += "\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=";
    const Exchange result = exchange(call);
    EXPECT_EQ(result.sent, with_credentials) << result.send_error << tinyproxy.log();
  }
  const auto requests = origin.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/behind");
  EXPECT_EQ(requests[0].headers.count("X-Mine"), 1u);
  EXPECT_EQ(requests[0].headers.count("Proxy-Authorization"), 0u);
  EXPECT_THAT(tinyproxy.log(), HasSubstr("CONNECT 127.0.0.1:" + std::to_string(origin.port())));
}

}  // namespace
