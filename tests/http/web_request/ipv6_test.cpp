// An IPv6 address in brackets goes wherever a host name goes: the URL of send() and of
// web_request, a Location, and the proxy.
#include <gtest/gtest.h>

#include <string>

#include "safeurl/http/request.h"
#include "safeurl/http/web_request.h"
#include "tests/support/httplib_server.h"
#include "tests/support/sockets.h"

namespace safeurl {
namespace {

using testing_support::LoopbackServer;

class WebRequestIpv6 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback (::1)";
  }
};

TEST_F(WebRequestIpv6, AnAddressInBracketsIsReachedAsTheUrlNamesIt) {
  LoopbackServer server("::1");
  server.answer(200, "over ipv6", "text/plain");
  const std::string url = server.url("/p?q=1");
  ASSERT_EQ(url.substr(0, 12), "http://[::1]");

  Request request;
  request.url = url;
  const Response response = send(request);
  ASSERT_TRUE(response.ok()) << error_text(response.error);
  EXPECT_EQ(response.body.view(), "over ipv6");
  EXPECT_EQ(response.final_url.str(), url);

  Text headers;
  EXPECT_EQ(web_request(url, kPost, "a=1", nullptr, nullptr, &headers).view(), "over ipv6");
  EXPECT_NE(headers.str().find("Referer: " + url), std::string::npos);

  ASSERT_EQ(server.requests().size(), 2u);
  for (const auto& seen : server.requests()) {
    EXPECT_EQ(seen.path, "/p");
    const auto host = seen.headers.find("Host");
    ASSERT_NE(host, seen.headers.end());
    EXPECT_EQ(host->second, "[::1]:" + std::to_string(server.port()));
  }
  EXPECT_EQ(server.requests()[1].body, "a=1");
}

TEST_F(WebRequestIpv6, ALocationToAnAddressInBracketsIsFollowed) {
  LoopbackServer target("::1");
  target.answer(200, "moved here", "text/plain");
  LoopbackServer first;
  first.answer(302, "", "text/plain", target.url("/b"));
  Request request;
  request.url = first.url("/a");
  const Response response = send(request);
  ASSERT_TRUE(response.ok()) << error_text(response.error);
  EXPECT_EQ(response.body.view(), "moved here");
  EXPECT_EQ(response.final_url.str(), target.url("/b"));
}

// The proxy answers itself, so the request it got shows how it was asked: the absolute URL of
// the server, an IPv6 one among them.
TEST_F(WebRequestIpv6, AProxyAtAnAddressInBracketsIsAskedWithTheAbsoluteUrl) {
  LoopbackServer proxy("::1");
  proxy.answer(200, "from the proxy", "text/plain");
  const std::string address = "[::1]:" + std::to_string(proxy.port());
  for (const std::string url : {"http://[::1]:9/x", "http://127.0.0.1:9/x"}) {
    const Bytes body = web_request(url, kGet, "", nullptr, nullptr, nullptr, nullptr, false,
                                   nullptr, Text(address));
    EXPECT_EQ(body.view(), "from the proxy") << url;
    ASSERT_FALSE(proxy.requests().empty());
    EXPECT_EQ(proxy.requests().back().path, url);
  }
}

}  // namespace
}  // namespace safeurl
