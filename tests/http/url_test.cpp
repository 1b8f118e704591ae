#include "safeurl/http/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace safeurl {
namespace {

struct UrlCase {
  const char* url;
  const char* host;
  const char* host_with_port;
  int port;
  const char* path;
  bool port_as_written = true;  // url_parts: the port named is 1..65535 in plain digits
};

void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.url));
}

class UrlParts : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlParts, HostPortAndPath) {
  const UrlCase& c = GetParam();
  EXPECT_EQ(url_host(c.url).str(), c.host);
  EXPECT_EQ(url_host(c.url, false, true).str(), c.host_with_port);
  EXPECT_EQ(url_port(c.url), c.port);
  EXPECT_EQ(url_path(c.url).str(), c.path);
  const auto parts = url_parts(c.url);
  EXPECT_EQ(parts.host.str(), c.host);
  EXPECT_EQ(parts.port, c.port);
  EXPECT_EQ(parts.path.str(), c.path);
  EXPECT_EQ(parts.port_as_written, c.port_as_written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlParts,
    testing::Values(
        UrlCase{"http://www.example.com", "www.example.com", "www.example.com", 80, "/"},
        UrlCase{"HTTPS://WWW.Example.COM:8443/A/b?x=1", "www.example.com", "www.example.com:8443",
                8443, "/A/b?x=1"},
        UrlCase{"example.com/x", "example.com", "example.com", 80, "/x"},
        UrlCase{"https://example.com", "example.com", "example.com", 443, "/"},
        UrlCase{"http://example.com:8080", "example.com", "example.com:8080", 8080, "/"},
        UrlCase{"http://example.com/a/b/", "example.com", "example.com", 80, "/a/b/"},
        UrlCase{"http://example.com:/a", "example.com", "example.com:", 0, "/a", false},
        UrlCase{"http://example.com?x=1", "example.com?x=1", "example.com?x=1", 80, "/"},
        UrlCase{"example.com/?u=http://other.example/", "other.example", "other.example", 80, "/"},
        UrlCase{"ftp://example.com/a", "ftp", "ftp:", 0, "//example.com/a", false},
        UrlCase{"", "", "", 80, "/"},
        // A port out of 1..65535 is read as written, and url_parts says it is none to connect to.
        UrlCase{"http://example.com:0/", "example.com", "example.com:0", 0, "/", false},
        UrlCase{"http://example.com:65536/", "example.com", "example.com:65536", 65536, "/", false},
        // The five-byte scheme test of the port is looser than an "https://" prefix.
        UrlCase{"httpsx.example/a", "httpsx.example", "httpsx.example", 443, "/a"},
        // The last ":" of the host gives the port.
        UrlCase{"http://a:1:2/p", "a", "a:1:2", 2, "/p"},
        // An IPv6 address keeps its brackets; only a ":" behind them starts the port.
        UrlCase{"http://[::1]:8765/safeurl/api/", "[::1]", "[::1]:8765", 8765, "/safeurl/api/"},
        UrlCase{"HTTPS://[FE80::A:1]/x", "[fe80::a:1]", "[fe80::a:1]", 443, "/x"},
        UrlCase{"http://[::1]", "[::1]", "[::1]", 80, "/"},
        UrlCase{"http://[::ffff:127.0.0.1]:81/a", "[::ffff:127.0.0.1]", "[::ffff:127.0.0.1]:81", 81,
                "/a"},
        // Brackets around anything but hex digits, ":" and "." (with a ":"), or followed by
        // anything but a port, hold no address: the first ":" ends the host like a name's.
        UrlCase{"http://[::1:80/", "[", "[::1:80", 80, "/"},
        UrlCase{"http://[g::1]:8080/p", "[g", "[g::1]:8080", 8080, "/p"},
        UrlCase{"http://[::1]x:80/p", "[", "[::1]x:80", 80, "/p"},
        UrlCase{"http://[v1.fe:80]/x", "[v1.fe", "[v1.fe:80]", 80, "/x", false},
        UrlCase{"https://[fe80::1%25eth0]:8443/", "[fe80", "[fe80::1%25eth0]:8443", 8443, "/"},
        UrlCase{"http://[+.7]:1/", "[+.7]", "[+.7]:1", 1, "/"},
        // Double-byte characters whose second byte is an ASCII capital or a backslash keep both
        // bytes through lower-casing, and the host is still found again in the URL as typed.
        UrlCase{"http://\x81"
                "A\xB0\\.Example.CN:81/P\x81Q",
                "\x81"
                "A\xB0\\.example.cn",
                "\x81"
                "A\xB0\\.example.cn:81",
                81, "/P\x81Q"}));

struct HostCase {
  const char* url;
  bool main_domain;
  bool keep_port;
  std::optional<int> levels;
  const char* host;
};

void PrintTo(const HostCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.url)) << " main_domain=" << c.main_domain
      << " keep_port=" << c.keep_port
      << " levels=" << (c.levels ? std::to_string(*c.levels) : "none");
}

class UrlHostModes : public testing::TestWithParam<HostCase> {};

TEST_P(UrlHostModes, Reduces) {
  const HostCase& c = GetParam();
  EXPECT_EQ(url_host(c.url, c.main_domain, c.keep_port, c.levels).str(), c.host);
}

constexpr const char* kDeep = "http://a.b.example.com/x";

INSTANTIATE_TEST_SUITE_P(
    Table, UrlHostModes,
    testing::Values(
        // Standard mode, last two labels; an address is cut like a name, port removed after.
        HostCase{kDeep, true, false, std::nullopt, "example.com"},
        HostCase{"http://localhost/", true, false, std::nullopt, "localhost"},
        HostCase{"http://192.168.1.10:8080/", true, false, std::nullopt, "1.10"},
        HostCase{"http://192.168.1.10:8080/", true, true, std::nullopt, "1.10:8080"},
        // Label counting: N + 1 labels with main_domain, N + 2 without.
        HostCase{kDeep, true, false, 0, "com"}, HostCase{kDeep, false, false, 0, "example.com"},
        HostCase{kDeep, true, false, 1, "example.com"},
        HostCase{kDeep, false, false, 1, "b.example.com"},
        HostCase{kDeep, true, false, 2, "b.example.com"},
        HostCase{kDeep, false, false, 2, "a.b.example.com"},
        HostCase{kDeep, true, false, 3, "a.b.example.com"},
        HostCase{kDeep, false, false, 3, "a.b.example.com"},
        HostCase{kDeep, true, false, -4, "com"},
        HostCase{kDeep, false, false, 2147483647, "a.b.example.com"},
        // The port stays through the counting and goes only at the port step.
        HostCase{"http://192.168.1.10:8080/", false, true, 1, "168.1.10:8080"},
        HostCase{"http://192.168.1.10:8080/", false, false, 1, "168.1.10"},
        // Every scheme prefix is removed, wherever it stands.
        HostCase{"HTTPS://x.Y.z/http://", true, false, 1, "y.z"},
        // A trailing "." is never counted.
        HostCase{"http://a.b.c./", true, false, 0, "c."},
        // Without a dot the host is whole in every mode.
        HostCase{"http://localhost:81/", false, false, 0, "localhost"},
        HostCase{"http://localhost:81/", true, true, 5, "localhost:81"}));

}  // namespace
}  // namespace safeurl
