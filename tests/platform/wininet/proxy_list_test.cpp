// The proxy and bypass list syntax and the route chosen from them.
#include <gtest/gtest.h>

#include "proxy_list.h"

namespace platform::wininet {
namespace {

TEST(WininetProxyList, ParsesThePlatformSyntax) {
  struct Case {
    const char* text;
    std::optional<std::string> http, https;
  };
  const Case cases[] = {
      {"http=127.0.0.1:3128", "127.0.0.1:3128", std::nullopt},
      {"https=p:1", std::nullopt, "p:1"},
      {"p:1", "p:1", "p:1"},
      {"p", "p:80", "p:80"},
      {"http://p:8080/", "p:8080", "p:8080"},
      {"  p:1 ;https=q:2;", "p:1", "q:2"},
      {"https=q:2 p:1", "p:1", "q:2"},
      {"http=a:1 http=b:2", "a:1", std::nullopt},
      {"ftp=f:21 HTTP=a:1", "a:1", std::nullopt},
      {"socks5=s:1080 https=a:1", std::nullopt, "a:1"},
      {"[::1]:3128", "[::1]:3128", "[::1]:3128"},
  };
  const auto address = [](const std::optional<ProxyServer>& proxy) {
    return proxy ? std::optional(proxy->address) : std::nullopt;
  };
  for (const Case& c : cases) {
    std::optional<ProxyList> list = parse_proxy_list(c.text);
    ASSERT_TRUE(list) << c.text;
    EXPECT_EQ(address(list->http), c.http) << c.text;
    EXPECT_EQ(address(list->https), c.https) << c.text;
  }
  for (const char* bad : {"", " ; ", "http=", "p:0", "p:70000", "p:x", "user@p:1", "a:b:c",
                          "http://u:%00@p:1", "http://p:1/path"})
    EXPECT_FALSE(parse_proxy_list(bad)) << bad;
}

// A proxy URL's user information, percent-decoded as a URL's is: the credentials sent to it.
TEST(WininetProxyList, TakesTheCredentialsOfAProxyUrl) {
  struct Case {
    const char* text;
    ProxyServer http;
  };
  const Case cases[] = {
      {"http://user:secret@p:3128", {"p:3128", "user", "secret"}},
      {"http=HTTP://u@[::1]:1/", {"[::1]:1", "u", ""}},
      {"http://u%40x:p%3Bw%3d:@p", {"p:80", "u@x", "p;w=:"}},
      {"http://a=b:c=d@p:1", {"p:1", "a=b", "c=d"}},  // "=" inside is no scheme
      {"http://:pw@p:1", {"p:1", "", "pw"}},
      {"http://u:100%@p:1", {"p:1", "u", "100%"}},  // no escape: kept as written
  };
  for (const Case& c : cases) {
    std::optional<ProxyList> list = parse_proxy_list(c.text);
    ASSERT_TRUE(list) << c.text;
    EXPECT_EQ(list->http, c.http) << c.text;
  }
  const ProxyList list = *parse_proxy_list("http://u:pw@p:1 https=q:2");
  const ProxyRoute plain = choose_route(list, BypassList(), false, "h");
  EXPECT_EQ(plain.proxy, "p:1");
  EXPECT_EQ(plain.user, "u");
  EXPECT_EQ(plain.password, "pw");
  EXPECT_EQ(choose_route(list, BypassList(), true, "h").user, std::nullopt);
}

TEST(WininetProxyList, RoutesBySchemeAndBypassList) {
  ProxyList list = *parse_proxy_list("http=p:1");
  EXPECT_EQ(choose_route(list, BypassList(""), false, "h").proxy, "p:1");
  EXPECT_FALSE(choose_route(list, BypassList(""), false, "h").tunnel);
  EXPECT_EQ(choose_route(list, BypassList(""), true, "h").proxy, "");  // no entry: direct

  ProxyList both = *parse_proxy_list("p:1");
  ProxyRoute secure = choose_route(both, BypassList(), true, "h");
  EXPECT_EQ(secure.proxy, "p:1");
  EXPECT_TRUE(secure.tunnel);

  BypassList bypass("*.inside.test;<local> 10.*");
  EXPECT_EQ(choose_route(both, bypass, false, "a.INSIDE.test").proxy, "");
  EXPECT_EQ(choose_route(both, bypass, false, "intranet").proxy, "");
  EXPECT_EQ(choose_route(both, bypass, false, "10.1.2.3").proxy, "");
  EXPECT_EQ(choose_route(both, bypass, false, "inside.test").proxy, "p:1");
  EXPECT_EQ(choose_route(both, bypass, false, "outside.test").proxy, "p:1");
  EXPECT_EQ(choose_route(both, bypass, false, "::1").proxy, "p:1");  // no name without a dot
  for (const char* ipv6 : {"[::1]", "::1", "[::*]"})
    EXPECT_EQ(choose_route(both, BypassList(ipv6), false, "::1").proxy, "") << ipv6;
}

}  // namespace
}  // namespace platform::wininet
