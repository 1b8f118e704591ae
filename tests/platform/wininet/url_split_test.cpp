// Absolute http(s) URLs taken apart by their grammar.
#include <gtest/gtest.h>

#include "safeurl/platform/wininet/url_split.h"

namespace platform::wininet {
namespace {

TEST(WininetUrlSplit, TakesApartAbsoluteHttpUrls) {
  struct Case {
    const char* url;
    bool https;
    const char* host;
    std::uint16_t port;
    bool port_given;
    bool has_userinfo;
    const char* target;
  };
  const Case cases[] = {
      {"HTTPS://Safe.Example/api/?x=1#f", true, "Safe.Example", 443, false, false, "/api/?x=1"},
      {"http://127.0.0.1:8765", false, "127.0.0.1", 8765, true, false, "/"},
      {"hTtP://h:080/a b", false, "h", 80, true, false, "/a b"},
      {"https://h:443", true, "h", 443, true, false, "/"},
      {"http://[::1]:8765/p", false, "::1", 8765, true, false, "/p"},
      {"https://[FE80::1%25eth0]/", true, "FE80::1%25eth0", 443, false, false, "/"},
      {"http://h?q=1#f", false, "h", 80, false, false, "/?q=1"},
      {"http://h#f/x", false, "h", 80, false, false, "/"},
      {"http://u:p@h:81/", false, "h", 81, true, true, "/"},
      {"http://u@v@h/", false, "h", 80, false, true, "/"},
      {"http://h/a?b=http://c:1/", false, "h", 80, false, false, "/a?b=http://c:1/"},
      {"http://h:1", false, "h", 1, true, false, "/"},
      {"http://h:65535", false, "h", 65535, true, false, "/"},
      {"http://\xd6\xd0.example/\xb0\xa1", false, "\xd6\xd0.example", 80, false, false,
       "/\xb0\xa1"},
  };
  for (const Case& c : cases) {
    const std::optional<SplitUrl> split = split_url(c.url);
    ASSERT_TRUE(split) << c.url;
    EXPECT_EQ(split->https, c.https) << c.url;
    EXPECT_EQ(split->host, c.host) << c.url;
    EXPECT_EQ(split->port, c.port) << c.url;
    EXPECT_EQ(split->port_given, c.port_given) << c.url;
    EXPECT_EQ(split->has_userinfo, c.has_userinfo) << c.url;
    EXPECT_EQ(split->target, c.target) << c.url;
  }
  EXPECT_EQ(split_url("http://u:p%40@h:81/")->userinfo.text, "u:p%40");
  EXPECT_EQ(split_url("http://u@v:w@h/")->userinfo.text, "u@v:w");  // up to the last "@"
  EXPECT_EQ(split_url("http://h/a@b")->userinfo.text, "");
  for (const char* bad : {"",
                          "h/",
                          "ftp://h/",
                          "http:/h/",
                          "http:h",
                          "https:/h",
                          "http://",
                          "http:///p",
                          "http://:80/",
                          "http://u@/",
                          "http://h:/",
                          "http://h:0/",
                          "http://h:65536/",
                          "http://h:4294967376/",
                          "http://h:-1/",
                          "http://h:+80/",
                          "http://h:8x/",
                          "http://h:1:2/",
                          "http://[::1/",
                          "http://[]/",
                          "http://[abc]/",
                          "http://[::1]x/",
                          "http://a b/",
                          "http://a\tb/",
                          "http://a\x7f/",
                          " http://h/"})
    EXPECT_FALSE(split_url(bad)) << bad;
}

}  // namespace
}  // namespace platform::wininet
