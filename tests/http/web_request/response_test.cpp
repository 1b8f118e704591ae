// What web_request makes of real responses: bodies however delimited, error statuses,
// redirects, raw headers and the cookies they set.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "capture_server.h"
#include "safeurl/http/web_request.h"
#include "tests/support/httplib_server.h"

namespace safeurl {
namespace {

using testing_support::CaptureServer;
using testing_support::http_response;
using testing_support::HttplibServer;

// Bytes of every value, zero included, in a pattern that shows a lost or repeated block.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 1024) % 256);
  return s;
}

// Over several of the largest chunks the body is gathered in.
constexpr std::size_t kLargeBody = (std::size_t{3} << 20) + 123;

class WebRequestResponses : public testing::Test {
 protected:
  void SetUp() override {
    httplib::Server& s = http_.server();
    s.Get("/login", [this](const httplib::Request& req, httplib::Response& res) {
      remember_cookie(req);
      res.set_header("Set-Cookie", "a=1; path=/");
      res.set_header("Set-Cookie", "b=2; HttpOnly");
      res.set_content("welcome", "text/plain");
    });
    s.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      remember_cookie(req);
      res.set_content("echo", "text/plain");
    });
    s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            const std::string all = pattern(64 * 1000 + 17);
            if (offset >= all.size()) {
              sink.done();
            } else {
              const std::size_t n = std::min<std::size_t>(1000, all.size() - offset);
              sink.write(all.data() + offset, n);
            }
            return true;
          });
    });
    s.Get("/large", [](const httplib::Request&, httplib::Response& res) {
      static const std::string all = pattern(kLargeBody);
      res.set_content_provider(all.size(), "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 sink.write(all.data() + offset,
                                            std::min<std::size_t>(length, 7777));
                                 return true;
                               });
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such page", "text/plain");
    });
    s.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("it broke", "text/plain");
    });
    s.Post("/r1",
           [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/r2", 301); });
    s.Get("/r2",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/r3", 303); });
    s.Get("/r3",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final", 302); });
    s.Get("/final", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("done", "text/plain");
    });
    s.Get("/big-headers", [](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 120; ++i) {
        res.set_header("X-Filler-" + std::to_string(i), std::string(60, 'a' + i % 26));
      }
      res.set_header("Set-Cookie", "big=1; path=/");
      res.set_content("small body", "text/plain");
    });
    http_.start();
  }

  void remember_cookie(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_cookie_.push_back(req.has_header("Cookie") ? req.get_header_value("Cookie") : "<none>");
  }
  std::vector<std::string> seen_cookie() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_cookie_;
  }

  HttplibServer http_;
  std::mutex mutex_;
  std::vector<std::string> seen_cookie_;
};

TEST_F(WebRequestResponses, SetCookiesAreCapturedAndMergedIntoTheGivenCookies) {
  Text cookies = "a=0; keep=1";
  Text cookies_out = "stale";
  Text headers_out;
  const Bytes body =
      web_request(http_.url("/login"), kGet, {}, &cookies, &cookies_out, nullptr, &headers_out);
  EXPECT_EQ(body.view(), "welcome");
  EXPECT_EQ(seen_cookie(), std::vector<std::string>{"a=0; keep=1"});
  EXPECT_NE(headers_out.view().find("\r\nSet-Cookie: a=1; path=/\r\n"), std::string::npos);
  EXPECT_EQ(cookies_out.str(), "a=1; b=2; keep=1");
  EXPECT_EQ(cookies.str(), "a=1; b=2; keep=1");
}

TEST_F(WebRequestResponses, GivenEmptyCookiesStillMerge) {
  Text cookies = "";
  Text cookies_out;
  web_request(http_.url("/login"), kGet, {}, &cookies, &cookies_out);
  EXPECT_EQ(seen_cookie(), std::vector<std::string>{"<none>"});
  EXPECT_EQ(cookies_out.str(), "a=1; b=2");
  EXPECT_EQ(cookies.str(), "a=1; b=2");
}

TEST_F(WebRequestResponses, WithoutMergingTheGivenCookiesStayAsTheyWere) {
  Text cookies = "k=1";
  Text cookies_out = "stale";
  web_request(http_.url("/echo"), kGet, {}, &cookies, &cookies_out, nullptr, nullptr, false,
              nullptr, {}, false);
  EXPECT_EQ(cookies_out.str(), "");
  EXPECT_EQ(cookies.str(), "k=1");
  // With merging, the held cookies come back even though the response set none.
  web_request(http_.url("/echo"), kGet, {}, &cookies, &cookies_out);
  EXPECT_EQ(cookies_out.str(), "k=1");
}

TEST_F(WebRequestResponses, PlatformStoreTakesPartOnlyWithoutGivenCookies) {
  web_request(http_.url("/login"));
  web_request(http_.url("/echo"));
  Text none = "";
  web_request(http_.url("/echo"), kGet, {}, &none);
  const std::vector<std::string> seen = seen_cookie();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[1].find("a=1"), std::string::npos) << seen[1];
  EXPECT_NE(seen[1].find("b=2"), std::string::npos) << seen[1];
  EXPECT_EQ(seen[2], "<none>");
}

TEST_F(WebRequestResponses, ChunkedBodyComesBackWhole) {
  Text headers_out;
  const Bytes body =
      web_request(http_.url("/chunked"), kGet, {}, nullptr, nullptr, nullptr, &headers_out);
  EXPECT_TRUE(body.view() == pattern(64 * 1000 + 17)) << "got " << body.size() << " bytes";
  EXPECT_NE(headers_out.view().find("Transfer-Encoding: chunked\r\n"), std::string::npos);
}

TEST_F(WebRequestResponses, LargeBodyComesBackWhole) {
  const Bytes body = web_request(http_.url("/large"));
  EXPECT_TRUE(body.view() == pattern(kLargeBody)) << "got " << body.size() << " bytes";
}

TEST_F(WebRequestResponses, ErrorStatusesReturnTheirBodies) {
  struct Case {
    const char* path;
    const char* status_line;
    const char* body;
  };
  for (const Case& c : {Case{"/missing", "HTTP/1.1 404 Not Found\r\n", "no such page"},
                        Case{"/broken", "HTTP/1.1 500 Internal Server Error\r\n", "it broke"}}) {
    Text headers_out;
    const Bytes body =
        web_request(http_.url(c.path), kGet, {}, nullptr, nullptr, nullptr, &headers_out);
    EXPECT_EQ(body.view(), c.body) << c.path;
    EXPECT_TRUE(headers_out.view().starts_with(c.status_line)) << headers_out.str();
  }
}

TEST_F(WebRequestResponses, RedirectChainIsFollowedToTheEnd) {
  Text headers_out;
  const Bytes body =
      web_request(http_.url("/r1"), kPost, "x=1", nullptr, nullptr, nullptr, &headers_out);
  EXPECT_EQ(body.view(), "done");
  EXPECT_TRUE(headers_out.view().starts_with("HTTP/1.1 200 OK\r\n")) << headers_out.str();

  web_request(http_.url("/r1"), kPost, "x=1", nullptr, nullptr, nullptr, &headers_out, true);
  EXPECT_TRUE(headers_out.view().starts_with("HTTP/1.1 301 ")) << headers_out.str();
}

TEST_F(WebRequestResponses, LargeHeaderBlockIsReadWholeWithItsCookies) {
  Text cookies = "";
  Text cookies_out;
  Text headers_out;
  const Bytes body = web_request(http_.url("/big-headers"), kGet, {}, &cookies, &cookies_out,
                                 nullptr, &headers_out, false, nullptr, {}, false);
  EXPECT_EQ(body.view(), "small body");
  EXPECT_GT(headers_out.size(), 5000);
  EXPECT_TRUE(headers_out.view().starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(headers_out.view().find("X-Filler-119: " + std::string(60, 'a' + 119 % 26) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(cookies_out.str(), "big=1");
}

// Responses no ordinary server library sends: exact Set-Cookie spellings and a body that ends
// where the connection closes.
struct CaptureCase {
  const char* name;
  const char* header_lines;
  const char* cookies_out;
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class WebRequestCookieCapture : public testing::TestWithParam<CaptureCase> {};

TEST_P(WebRequestCookieCapture, TakesEachValueUpToItsFirstSemicolon) {
  const CaptureCase& c = GetParam();
  CaptureServer server(http_response("200 OK", "ok", c.header_lines));
  Text cookies = "";  // keeps the platform's store out of it
  Text cookies_out = "stale";
  web_request(server.url("/"), kGet, {}, &cookies, &cookies_out, nullptr, nullptr, false, nullptr,
              {}, false);
  EXPECT_EQ(cookies_out.str(), c.cookies_out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebRequestCookieCapture,
    testing::Values(
        CaptureCase{"TwoLines", "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n", "a=1; b=2"},
        CaptureCase{"NameInSmallLetters", "set-cookie: a=1\r\n", ""},
        CaptureCase{"NoSpaceBehindTheColon", "Set-Cookie:a=1\r\n", ""},
        CaptureCase{"NoCookies", "X-A: 1\r\n", ""},
        CaptureCase{"ValueTrimmed", "Set-Cookie:   c=3  \r\nSet-Cookie:  d=4 ;x\r\n", "c=3; d=4"},
        // A line whose last byte is a lead byte does not take the CR LF and the next line.
        CaptureCase{"LineEndingInALeadByte", "X-A: \xb0\r\nSet-Cookie: a=1\r\n", "a=1"},
        CaptureCase{"DoubleByteValue",
                    "Set-Cookie: n=\xB0\\\x81"
                    "A; path=/\r\n",
                    "n=\xB0\\\x81"
                    "A"}),
    [](const testing::TestParamInfo<CaptureCase>& row) { return std::string(row.param.name); });

TEST(WebRequestBodies, CloseDelimitedBodyComesBackWhole) {
  const std::string body = pattern(50000);
  CaptureServer server("HTTP/1.1 200 OK\r\nX-A: 1\r\nConnection: close\r\n\r\n" + body);
  Text headers_out;
  const Bytes got = web_request(server.url("/"), kGet, {}, nullptr, nullptr, nullptr, &headers_out);
  EXPECT_TRUE(got.view() == body) << "got " << got.size() << " bytes";
  EXPECT_TRUE(headers_out.view().starts_with("HTTP/1.1 200 OK\r\nX-A: 1\r\nConnection: close\r\n"))
      << headers_out.str();
}

}  // namespace
}  // namespace safeurl
