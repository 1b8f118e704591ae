// What goes on the wire, byte for byte, seen by a raw capture server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <string>
#include <thread>

#include "tests/platform/wininet/exchange.h"
#include "tests/platform/wininet/servers.h"
#include "tests/platform/wininet/settings_guard.h"
#include "tests/support/sockets.h"

namespace wininet_test {
namespace {

using namespace platform::wininet;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

RawServer::Handler answer(const std::string& text) {
  return [text](Connection& c, const std::string&) { c.send(text); };
}

TEST(WininetWire, PostCarriesCallerLinesInOrderAndOnlyWhatHttpNeeds) {
  RawServer server(answer(response(200, "done")));
  Call call;
  call.port = server.port();
  call.verb = "POST";
  call.object = "/safeurl/api/?x=1";
  call.agent = "Agent/9";
  call.headers =
      "Accept: */*\r\nReferer: http://h/safeurl/api/\r\nAccept-Language: zh-cn\r\n"
      "Content-Type: application/x-www-form-urlencoded";
  call.body = "username=a&password=b&url=c";
  Exchange result = exchange(call);
  ASSERT_TRUE(result.sent) << result.send_error;
  EXPECT_EQ(result.body, "done");

  std::string request = server.last_request();
  EXPECT_TRUE(request.starts_with("POST /safeurl/api/?x=1 HTTP/1.1\r\n")) << request;
  EXPECT_THAT(header_lines_of(request),
              ElementsAre("Host: 127.0.0.1:" + std::to_string(server.port()), "User-Agent: Agent/9",
                          "Accept: */*", "Referer: http://h/safeurl/api/", "Accept-Language: zh-cn",
                          "Content-Type: application/x-www-form-urlencoded", "Content-Length: 27"));
  EXPECT_EQ(body_of(request), call.body);
}

// A request's head and a small body leave in one write: a server already waiting in its read
// gets the whole request from one read, not the head and then the body.
TEST(WininetWire, TheHeadAndASmallBodyArriveInOneRead) {
  using safeurl::testing_support::Listener;
  using safeurl::testing_support::Socket;
  Listener listener;
  int reads = 0;
  std::string request;
  std::thread server([&] {
    Socket c(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!c.open()) return;
    const timeval bound{5, 0};
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    const std::string body_start = "\r\n\r\n";
    while (request.find(body_start) == std::string::npos ||
           request.size() < request.find(body_start) + body_start.size() + 300) {
      char block[65536];
      const ssize_t got = ::recv(c.fd(), block, sizeof block, 0);
      if (got <= 0) return;
      ++reads;
      request.append(block, static_cast<std::size_t>(got));
    }
    const std::string answer = response(200, "done");
    ::send(c.fd(), answer.data(), answer.size(), MSG_NOSIGNAL);
  });
  Call call;
  call.port = listener.port();
  call.verb = "POST";
  call.headers = "Content-Type: application/x-www-form-urlencoded";
  call.body = std::string(300, 'b');
  const Exchange result = exchange(call);
  server.join();
  ASSERT_TRUE(result.sent) << result.send_error;
  EXPECT_EQ(result.body, "done");
  EXPECT_TRUE(request.ends_with(call.body));
  EXPECT_EQ(reads, 1) << request;
}

TEST(WininetWire, NothingAddedOfTheLibrarysOwnForALargeBodyOrAnEmptyBlock) {
  RawServer server(answer(response(200, "")));
  Call call;
  call.port = server.port();
  call.verb = "PUT";
  call.body = std::string(2 << 20, 'b');  // big enough for an Expect: 100-continue elsewhere
  Exchange result = exchange(call);
  ASSERT_TRUE(result.sent) << result.send_error;
  std::string request = server.last_request();
  EXPECT_TRUE(request.starts_with("PUT / HTTP/1.1\r\n"));
  EXPECT_THAT(header_lines_of(request),
              ElementsAre("Host: 127.0.0.1:" + std::to_string(server.port()),
                          "User-Agent: test-agent/1.0", "Content-Length: 2097152"));
  EXPECT_EQ(body_of(request).size(), call.body.size());
}

TEST(WininetWire, ExactlyOneUserAgentLine) {
  struct Case {
    const char* agent;
    std::string headers;
    std::vector<std::string> expected;  // the header lines after Host
  };
  const Case cases[] = {
      {"From-Handle", "X-A: 1", {"User-Agent: From-Handle", "X-A: 1"}},
      {"From-Handle", "X-A: 1\r\nUser-Agent: From-Block", {"X-A: 1", "User-Agent: From-Block"}},
      {"From-Handle", "user-agent: small", {"user-agent: small"}},
      {nullptr, "X-A: 1", {"X-A: 1"}},
  };
  for (const Case& c : cases) {
    RawServer server(answer(response(204, "")));
    Call call;
    call.port = server.port();
    call.agent = c.agent;
    call.headers = c.headers;
    ASSERT_TRUE(exchange(call).sent);
    std::vector<std::string> lines = header_lines_of(server.last_request());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Host: 127.0.0.1:" + std::to_string(server.port()));
    lines.erase(lines.begin());
    EXPECT_THAT(lines, ElementsAreArray(c.expected)) << c.headers;
  }
}

TEST(WininetWire, EveryVerbWithAndWithoutBody) {
  struct Case {
    const char* verb;
    const char* body;
    const char* length_line;  // nullptr: no Content-Length expected
  };
  const Case cases[] = {
      {"GET", "", nullptr},
      {"DELETE", "", nullptr},
      {"OPTIONS", "", nullptr},
      {"TRACE", "", nullptr},
      {"POST", "", "Content-Length: 0"},
      {"PUT", "", "Content-Length: 0"},
      {"DELETE", "xyz", "Content-Length: 3"},
      {"OPTIONS", "xyz", "Content-Length: 3"},
      {"CONNECT", "xyz", "Content-Length: 3"},
      {"TRACE", "xyz", "Content-Length: 3"},
  };
  for (const Case& c : cases) {
    RawServer server(answer(response(200, "ok")));
    Call call;
    call.port = server.port();
    call.verb = c.verb;
    call.object = "/v";
    call.body = c.body;
    Exchange result = exchange(call);
    ASSERT_TRUE(result.sent) << c.verb;
    EXPECT_EQ(result.body, "ok") << c.verb;
    std::string request = server.last_request();
    EXPECT_TRUE(request.starts_with(std::string(c.verb) + " /v HTTP/1.1\r\n")) << request;
    std::vector<std::string> lines = header_lines_of(request);
    bool has_length =
        std::find(lines.begin(), lines.end(), c.length_line ? c.length_line : "") != lines.end();
    if (c.length_line) {
      EXPECT_TRUE(has_length) << request;
    } else {
      for (const std::string& line : lines) EXPECT_FALSE(line.starts_with("Content-")) << line;
    }
    EXPECT_EQ(body_of(request), c.body) << c.verb;
  }
}

TEST(WininetWire, HeadDoesNotWaitForTheAnnouncedBody) {
  SettingsGuard guard;
  update_settings([](Settings& s) { s.receive_timeout_ms = 3000; });
  for (const char* body : {"", "xyz"}) {
    // The connection stays open after the head: a client waiting for 100 bytes would time out.
    RawServer server([](Connection& c, const std::string&) {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
      c.wait_for_peer_close();
    });
    Call call;
    call.port = server.port();
    call.verb = "HEAD";
    call.body = body;
    Exchange result = exchange(call);
    ASSERT_TRUE(result.sent) << body;
    EXPECT_TRUE(result.read_ok) << result.read_error;
    EXPECT_EQ(result.body, "");
    EXPECT_EQ(result.raw_headers, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n");
    std::string request = server.last_request();
    EXPECT_TRUE(request.starts_with("HEAD / HTTP/1.1\r\n"));
    EXPECT_EQ(body_of(request), body);
    EXPECT_EQ(request.find("Content-Length: 3\r\n") != std::string::npos, *body != '\0');
  }
}

TEST(WininetWire, BodiesComeBackAsSent) {
  const std::string gzip_bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  struct Case {
    const char* name;
    std::string reply;
    std::string body;
  };
  const Case cases[] = {
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"
       "7\r\n, world\r\n0\r\n\r\n",
       "hello, world"},
      {"close-delimited", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end",
       "until the end"},
      {"content-encoded",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\n" + gzip_bytes,
       gzip_bytes},
      {"nul bytes", response(200, std::string("a\0b\xff", 4)), std::string("a\0b\xff", 4)},
      {"error status", response(404, "not here"), "not here"},
  };
  for (const Case& c : cases) {
    std::string reply = c.reply;
    RawServer server([reply](Connection& conn, const std::string&) {
      conn.send(reply);
      conn.finish();  // ends the close-delimited body
    });
    Call call;
    call.port = server.port();
    Exchange result = exchange(call);
    ASSERT_TRUE(result.sent) << c.name;
    EXPECT_TRUE(result.read_ok) << c.name << " " << result.read_error;
    EXPECT_EQ(result.body, c.body) << c.name;
  }
}

TEST(WininetWire, RawHeadersAreTheFinalHeadAsReceived) {
  const std::string expected =
      "HTTP/1.1 200 Fine\r\nSet-Cookie: a=1; path=/raw\r\nX-Odd:  spaced \r\n"
      "Content-Length: 1\r\n";
  struct Case {
    const char* name;
    std::string reply;
  };
  const Case cases[] = {
      {"after an interim 100",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Fine\r\nSet-Cookie: a=1; path=/raw\r\n"
       "X-Odd:  spaced \r\nContent-Length: 1\r\n\r\nx"},
      {"bare line feeds",
       "HTTP/1.1 200 Fine\nSet-Cookie: a=1; path=/raw\nX-Odd:  spaced \nContent-Length: 1\n\nx"},
  };
  for (const Case& c : cases) {
    std::string reply = c.reply;
    RawServer server([reply](Connection& conn, const std::string&) { conn.send(reply); });
    Call call;
    call.port = server.port();
    Exchange result = exchange(call);
    ASSERT_TRUE(result.sent) << c.name;
    EXPECT_EQ(result.raw_headers, expected) << c.name;
    EXPECT_EQ(result.body, "x") << c.name;
  }
}

TEST(WininetWire, CallerLinesCannotBreakTheRequest) {
  RawServer server(answer(response(200, "")));
  Call call;
  call.port = server.port();
  call.headers = "X-A: 1\nX-Injected: 2\r\n\r\nX-Empty:\r\nX-B: 3\r\n";
  ASSERT_TRUE(exchange(call).sent);
  std::vector<std::string> lines = header_lines_of(server.last_request());
  EXPECT_THAT(lines, ElementsAre(::testing::StartsWith("Host:"), "User-Agent: test-agent/1.0",
                                 "X-A: 1", "X-Injected: 2", "X-Empty:", "X-B: 3"));
}

}  // namespace
}  // namespace wininet_test
