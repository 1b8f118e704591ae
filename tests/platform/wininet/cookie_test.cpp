// The process's cookie store: used without INTERNET_FLAG_NO_COOKIES, untouched with it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/platform/wininet/exchange.h"
#include "tests/platform/wininet/servers.h"

namespace wininet_test {
namespace {

using namespace platform::wininet;

// "/store/set?N=V" sets cookie N=V for the path "/store"; every other target answers with the
// request's Cookie line, or "none".
RawServer::Handler cookie_server() {
  return [](Connection& c, const std::string& request) {
    std::string target = target_of(request);
    if (target.starts_with("/store/set?")) {
      c.send(response(200, "set", "Set-Cookie: " + target.substr(11) + "; path=/store\r\n"));
      return;
    }
    std::string cookie = "none";
    for (const std::string& line : header_lines_of(request))
      if (line.starts_with("Cookie: ")) cookie = line.substr(8);
    c.send(response(200, cookie));
  };
}

Exchange get(std::uint16_t port, const std::string& object, DWORD flags) {
  Call call;
  call.port = port;
  call.object = object;
  call.flags = flags;
  return exchange(call);
}

TEST(WininetCookieStore, ACookieSetByOneRequestGoesWithTheNextUnlessNoCookies) {
  RawServer server(cookie_server());
  ASSERT_TRUE(get(server.port(), "/store/set?first=1", 0).sent);
  EXPECT_EQ(get(server.port(), "/store/echo", 0).body, "first=1");
  EXPECT_EQ(get(server.port(), "/store/echo", INTERNET_FLAG_NO_COOKIES).body, "none");
  // Other paths of the same host do not get it.
  EXPECT_EQ(get(server.port(), "/elsewhere", 0).body, "none");
}

TEST(WininetCookieStore, NoCookiesKeepsResponsesOutOfTheStore) {
  RawServer server(cookie_server());
  Exchange set = get(server.port(), "/store/set?unseen=1", INTERNET_FLAG_NO_COOKIES);
  ASSERT_TRUE(set.sent);
  // The cookie is still in the raw headers for the caller to handle itself.
  EXPECT_NE(set.raw_headers.find("Set-Cookie: unseen=1; path=/store\r\n"), std::string::npos);
  EXPECT_EQ(get(server.port(), "/store/echo", 0).body.find("unseen"), std::string::npos);
}

TEST(WininetCookieStore, CallerCookieLineIsSentAloneWithNoCookies) {
  RawServer server(cookie_server());
  ASSERT_TRUE(get(server.port(), "/store/set?stored=1", 0).sent);
  Call call;
  call.port = server.port();
  call.object = "/store/echo";
  call.flags = INTERNET_FLAG_NO_COOKIES;
  call.headers = "Cookie: mine=2";
  EXPECT_EQ(exchange(call).body, "mine=2");
}

TEST(WininetCookieStore, ThreadsShareTheStoreSafely) {
  // Each connection on its own thread: the threads' kept connections are open at once, and a
  // server serving one connection at a time would leave the others waiting until they time out.
  RawServer server(cookie_server(), /*concurrent=*/true);
  std::vector<std::thread> threads;
  threads.reserve(4);
  std::vector<std::string> seen(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::string name = "thread" + std::to_string(t);
      for (int i = 0; i < 3; ++i)
        get(server.port(), "/store/set?" + name + "=" + std::to_string(i), 0);
      seen[t] = get(server.port(), "/store/echo", 0).body;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t)
    EXPECT_NE(seen[t].find("thread" + std::to_string(t) + "=2"), std::string::npos) << seen[t];
}

}  // namespace
}  // namespace wininet_test
