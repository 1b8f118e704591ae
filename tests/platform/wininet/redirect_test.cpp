// Redirects: followed up to ten, methods changed as browsers do, or left alone on request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/wininet/exchange.h"
#include "tests/platform/wininet/servers.h"

namespace wininet_test {
namespace {

using namespace platform::wininet;

std::string request_line(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

// "/hop/N" redirects to "/hop/N-1"; "/hop/0" and "/final" answer 200; "/loop" redirects to
// itself; "/code/C" answers with status C and a Location of "/final".
RawServer::Handler redirector() {
  return [](Connection& c, const std::string& request) {
    std::string target = target_of(request);
    if (target.starts_with("/hop/") && target != "/hop/0") {
      int n = std::stoi(target.substr(5));
      c.send(response(302, "moving",
                      "Location: /hop/" + std::to_string(n - 1) + "\r\nSet-Cookie: hop" +
                          std::to_string(n) + "=1; path=/nowhere\r\n"));
    } else if (target == "/loop") {
      c.send(response(302, "", "Location: /loop\r\n"));
    } else if (target.starts_with("/code/")) {
      c.send(response(std::stoi(target.substr(6)), "redirect body", "Location: /final\r\n"));
    } else {
      c.send(response(200, "arrived", "X-Final: yes\r\n"));
    }
  };
}

TEST(WininetRedirect, FollowsAChainOfTenAndReportsTheFinalHead) {
  RawServer server(redirector());
  Call call;
  call.port = server.port();
  call.object = "/hop/10";
  Exchange result = exchange(call);
  ASSERT_TRUE(result.sent) << result.send_error;
  EXPECT_EQ(result.body, "arrived");
  EXPECT_EQ(result.raw_headers, "HTTP/1.1 200 Status\r\nX-Final: yes\r\nContent-Length: 7\r\n");
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST(WininetRedirect, MoreThanTenOrALoopFailsTheSend) {
  for (const char* start : {"/hop/11", "/loop"}) {
    RawServer server(redirector());
    Call call;
    call.port = server.port();
    call.object = start;
    Exchange result = exchange(call);
    EXPECT_FALSE(result.sent) << start;
    EXPECT_EQ(result.send_error, ERROR_HTTP_REDIRECT_FAILED) << start;
    EXPECT_FALSE(result.read_ok);
    EXPECT_EQ(result.body, "");
    EXPECT_EQ(result.raw_headers, "");
    EXPECT_EQ(server.requests().size(), 11u) << start;
  }
}

TEST(WininetRedirect, PostBecomesGetOn301To303AndStaysOn307And308) {
  struct Case {
    int code;
    const char* verb;
    const char* followed_line;
    const char* followed_body;
  };
  const Case cases[] = {
      {301, "POST", "GET /final HTTP/1.1", ""},
      {302, "POST", "GET /final HTTP/1.1", ""},
      {303, "POST", "GET /final HTTP/1.1", ""},
      {303, "PUT", "GET /final HTTP/1.1", ""},
      {307, "POST", "POST /final HTTP/1.1", "form=1"},
      {308, "POST", "POST /final HTTP/1.1", "form=1"},
      {302, "PUT", "PUT /final HTTP/1.1", "form=1"},
  };
  for (const Case& c : cases) {
    RawServer server(redirector());
    Call call;
    call.port = server.port();
    call.verb = c.verb;
    call.object = "/code/" + std::to_string(c.code);
    call.headers = "Content-Type: application/x-www-form-urlencoded";
    call.body = "form=1";
    Exchange result = exchange(call);
    ASSERT_TRUE(result.sent) << c.code;
    EXPECT_EQ(result.body, "arrived") << c.code;
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << c.code;
    EXPECT_EQ(request_line(requests[1]), c.followed_line) << c.code << " " << c.verb;
    EXPECT_EQ(body_of(requests[1]), c.followed_body) << c.code;
    bool has_length = requests[1].find("Content-Length:") != std::string::npos;
    EXPECT_EQ(has_length, *c.followed_body != '\0') << c.code;
  }
}

TEST(WininetRedirect, NoAutoRedirectReturnsTheRedirectItself) {
  RawServer server(redirector());
  Call call;
  call.port = server.port();
  call.verb = "POST";
  call.object = "/code/302";
  call.flags = INTERNET_FLAG_NO_AUTO_REDIRECT;
  Exchange result = exchange(call);
  ASSERT_TRUE(result.sent);
  EXPECT_EQ(result.body, "redirect body");
  EXPECT_EQ(result.raw_headers,
            "HTTP/1.1 302 Status\r\nLocation: /final\r\nContent-Length: 13\r\n");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(WininetRedirect, StatusesThatAreNotRedirectsAreNotFollowed) {
  for (int code : {300, 304, 305}) {
    RawServer server(redirector());
    Call call;
    call.port = server.port();
    call.object = "/code/" + std::to_string(code);
    Exchange result = exchange(call);
    ASSERT_TRUE(result.sent) << code;
    EXPECT_TRUE(result.raw_headers.starts_with("HTTP/1.1 " + std::to_string(code))) << code;
    EXPECT_EQ(server.requests().size(), 1u) << code;
  }
}

}  // namespace
}  // namespace wininet_test
