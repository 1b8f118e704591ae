// Failures: refused, unresolvable, reset, stalled, oversized and malformed exchanges end as
// failures with their own codes, promptly and with bounded memory.
#include <gtest/gtest.h>

#include "tests/platform/wininet/exchange.h"
#include "tests/platform/wininet/servers.h"
#include "tests/platform/wininet/settings_guard.h"

namespace wininet_test {
namespace {

using namespace platform::wininet;

TEST(WininetFault, NoConnectionMeansNoResponse) {
  struct Case {
    const char* name;
    std::string host;
    std::uint16_t port;
    const char* proxy;
    DWORD error;
  };
  std::string dead_proxy = "127.0.0.1:" + std::to_string(closed_port());
  const Case cases[] = {
      {"refused port", "127.0.0.1", closed_port(), nullptr, ERROR_INTERNET_CANNOT_CONNECT},
      {"name under .invalid", "nowhere.invalid", 80, nullptr, ERROR_INTERNET_NAME_NOT_RESOLVED},
      {"proxy under .invalid", "127.0.0.1", 80, "http=proxy.invalid:3128",
       ERROR_INTERNET_PROXY_NAME_NOT_RESOLVED},
      {"refused proxy", "127.0.0.1", 80, dead_proxy.c_str(), ERROR_INTERNET_PROXY_CANNOT_CONNECT},
  };
  for (const Case& c : cases) {
    Call call;
    call.host = c.host;
    call.port = c.port;
    if (c.proxy) {
      call.access = INTERNET_OPEN_TYPE_PROXY;
      call.proxy = c.proxy;
      call.bypass = "";
    }
    Exchange result = exchange(call);
    ASSERT_TRUE(result.opened) << c.name;
    EXPECT_FALSE(result.sent) << c.name;
    EXPECT_EQ(result.send_error, c.error) << c.name;
    EXPECT_FALSE(result.read_ok) << c.name;
    EXPECT_EQ(result.raw_headers, "") << c.name;
  }
}

TEST(WininetFault, AConnectionThatCannotBeEstablishedTimesOut) {
  SettingsGuard guard;
  update_settings([](Settings& s) { s.connect_timeout_ms = 300; });
  FullListener listener;
  Call call;
  call.port = listener.port();
  Exchange result = exchange(call);
  EXPECT_FALSE(result.sent);
  EXPECT_EQ(result.send_error, ERROR_INTERNET_TIMEOUT);
}

TEST(WininetFault, MalformedOrOversizedHeadsFailTheSend) {
  struct Case {
    const char* name;
    std::string reply;
    DWORD error;
  };
  std::string many_lines;
  for (int i = 0; i < 6; ++i)
    many_lines += "X-Filler-" + std::to_string(i) + ": " + std::string(50000, 'f') + "\r\n";
  const Case cases[] = {
      {"1 MiB header line",
       "HTTP/1.1 200 OK\r\nX-Huge: " + std::string(1 << 20, 'h') + "\r\nContent-Length: 0\r\n\r\n",
       ERROR_HTTP_HEADERS_TOO_LARGE},
      {"head over 256 KiB in total",
       "HTTP/1.1 200 OK\r\n" + many_lines + "Content-Length: 0\r\n\r\n",
       ERROR_HTTP_HEADERS_TOO_LARGE},
      {"not HTTP", "hello there\r\n\r\n", ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {"closed without a response", "", ERROR_HTTP_NO_ANSWER},
      {"only an interim answer, then closed", "HTTP/1.1 100 Continue\r\n\r\n",
       ERROR_HTTP_NO_ANSWER},
  };
  for (const Case& c : cases) {
    std::string reply = c.reply;
    RawServer server([reply](Connection& conn, const std::string&) {
      conn.send(reply);
      conn.finish();
    });
    Call call;
    call.port = server.port();
    Exchange result = exchange(call);
    EXPECT_FALSE(result.sent) << c.name;
    EXPECT_EQ(result.send_error, c.error) << c.name;
    EXPECT_EQ(result.raw_headers, "") << c.name;
  }
}

TEST(WininetFault, AResetMidBodyFailsTheReadAfterTheBytesThatArrived) {
  RawServer server([](Connection& c, const std::string&) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'r'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.reset();
  });
  Call call;
  call.port = server.port();
  Exchange result = exchange(call);
  ASSERT_TRUE(result.sent);
  EXPECT_FALSE(result.read_ok);
  EXPECT_EQ(result.read_error, ERROR_INTERNET_CONNECTION_RESET);
  EXPECT_EQ(result.body, std::string(5000, 'r'));
  EXPECT_TRUE(result.raw_headers.starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST(WininetFault, AServerThatStopsSendingTimesOut) {
  SettingsGuard guard;
  update_settings([](Settings& s) { s.receive_timeout_ms = 300; });
  struct Case {
    const char* name;
    std::string sent_before_stalling;
    bool head_arrives;
  };
  const Case cases[] = {
      {"never answers", "", false},
      {"stops mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true},
  };
  for (const Case& c : cases) {
    std::string partial = c.sent_before_stalling;
    RawServer server([partial](Connection& conn, const std::string&) {
      conn.send(partial);
      conn.wait_for_peer_close();
    });
    Call call;
    call.port = server.port();
    Exchange result = exchange(call);
    EXPECT_EQ(result.sent, c.head_arrives) << c.name;
    if (c.head_arrives) {
      EXPECT_EQ(result.body, "abc");
      EXPECT_FALSE(result.read_ok);
      EXPECT_EQ(result.read_error, ERROR_INTERNET_TIMEOUT);
    } else {
      EXPECT_EQ(result.send_error, ERROR_INTERNET_TIMEOUT);
    }
  }
}

TEST(WininetFault, ABodyOverTheBoundFailsTheRead) {
  SettingsGuard guard;
  update_settings([](Settings& s) { s.max_body_bytes = 64 << 10; });
  struct Case {
    const char* name;
    bool declared;  // Content-Length announces the size, or an endless chunked body
  };
  for (const Case& c : {Case{"endless chunked", false}, Case{"declared length", true}}) {
    bool declared = c.declared;
    RawServer server([declared](Connection& conn, const std::string&) {
      if (declared) {
        conn.send("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n");
        conn.send(std::string(1 << 20, 'd'));
        return;
      }
      conn.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      std::string chunk = "1000\r\n" + std::string(0x1000, 'e') + "\r\n";
      while (!conn.stopping() && conn.send(chunk)) {
      }
    });
    Call call;
    call.port = server.port();
    Exchange result = exchange(call);
    ASSERT_TRUE(result.sent) << c.name;
    EXPECT_FALSE(result.read_ok) << c.name;
    EXPECT_EQ(result.read_error, ERROR_INTERNET_RESPONSE_TOO_LARGE) << c.name;
    EXPECT_LE(result.body.size(), std::size_t{64} << 10) << c.name;
    if (declared) {
      EXPECT_EQ(result.body, "") << c.name;
    }
  }
}

TEST(WininetFault, ABodyExactlyAtTheBoundIsAccepted) {
  SettingsGuard guard;
  update_settings([](Settings& s) { s.max_body_bytes = 1000; });
  RawServer server([](Connection& c, const std::string&) {
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + std::string(1000, 'x') +
           "\r\n0\r\n\r\n");
  });
  Call call;
  call.port = server.port();
  Exchange result = exchange(call);
  EXPECT_TRUE(result.read_ok) << result.read_error;
  EXPECT_EQ(result.body.size(), 1000u);
}

}  // namespace
}  // namespace wininet_test
