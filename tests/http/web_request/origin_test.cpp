// What stays with its origin however it is spelled, and what is never contacted: ports that are
// not written as a port, the cookie line whatever its text holds, lines that start with a blank,
// and a request that trusts a private CA by its own setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "capture_server.h"
#include "safeurl/http/request.h"
#include "safeurl/http/web_request.h"
#include "safeurl/platform/wininet/wininet.h"
#include "tests/platform/wininet/servers.h"
#include "tests/support/raw_server.h"

namespace safeurl {
namespace {

using testing_support::CaptureServer;
using testing_support::http_response;
using testing_support::parse_request;

// Port texts that a wrapping conversion turns into `port`: 2^32 + P, -(2^32) - P, 2^64 + P.
std::vector<std::string> wrapped_spellings(int port) {
  // Appended rather than written with operator+, which GCC 12's release build misreads as an
  // overlapping copy (-Wrestrict).
  const std::string above = std::to_string(4294967296LL + port);
  return {above, std::string("-").append(above),
          std::string("18446744073709").append(std::to_string(551616 + port))};
}

TEST(WebRequestOrigin, APortNotWrittenAsOneIsNeverContacted) {
  CaptureServer server(http_response("200 OK", "reached"));
  for (const std::string& port : wrapped_spellings(server.port())) {
    const Text url = "http://127.0.0.1:" + port + "/";
    Text cookies = "a=1", cookies_out = "out", headers = "X-A: 1", headers_out = "head";
    Bytes body_bytes = Bytes::of("kept");
    const Bytes body = web_request(url, kPost, "form", &cookies, &cookies_out, &headers,
                                   &headers_out, false, &body_bytes);
    EXPECT_TRUE(body.empty()) << port;
    EXPECT_EQ(cookies.str(), "a=1") << port;
    EXPECT_EQ(cookies_out.str(), "out") << port;
    EXPECT_EQ(headers.str(), "X-A: 1") << port;
    EXPECT_EQ(headers_out.str(), "head") << port;
    EXPECT_EQ(body_bytes.view(), "kept") << port;

    Request request;
    request.url = url;
    EXPECT_EQ(send(request).error, WebError::kCannotOpen) << port;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(WebRequestOrigin, ALocationWithAPortNotWrittenAsOneIsNotFollowed) {
  CaptureServer target(http_response("200 OK", "reached"));
  for (const std::string& port : wrapped_spellings(target.port())) {
    CaptureServer first(
        http_response("302 Found", "moved", "Location: http://127.0.0.1:" + port + "/\r\n"));
    Request request;
    request.url = first.url("/");
    const Response response = send(request);
    EXPECT_EQ(response.status, 302) << port;  // the redirect is itself the answer
    EXPECT_EQ(first.requests().size(), 1u) << port;
  }
  EXPECT_TRUE(target.requests().empty());
}

// Runs a GET of `from`, which redirects to `to` on another origin, with `headers` and `cookies`
// as given, completion and normalisation on (off with `as_written`); returns the requests the
// two servers received.
struct Hops {
  std::vector<std::string> first;
  std::vector<std::string> second;
};
Hops across_origins(const Text& headers, const Text& cookies, bool as_written = false) {
  CaptureServer to(http_response("200 OK", "at b"));
  CaptureServer from(http_response("307 Moved", "", "Location: " + to.url("/b") + "\r\n"));
  Request request;
  request.url = from.url("/a");
  request.headers = headers;
  request.cookies = cookies;
  request.complete_headers = !as_written;
  request.normalize_headers = !as_written;
  const Response response = send(request);
  EXPECT_EQ(response.status, 200);
  return {from.requests(), to.requests()};
}

TEST(WebRequestOrigin, TheCookieLineStaysWithItsOriginWhateverItsTextHolds) {
  for (const char* cookies : {"sid=SECRET; Cookie: x=1", "pref=Cookie:x; sid=SECRET"}) {
    const Hops hops = across_origins("", cookies);
    ASSERT_EQ(hops.first.size(), 1u);
    ASSERT_EQ(hops.second.size(), 1u);
    EXPECT_NE(hops.first[0].find("\r\nCookie: " + std::string(cookies) + "\r\n"), std::string::npos)
        << hops.first[0];
    EXPECT_EQ(hops.second[0].find("SECRET"), std::string::npos) << hops.second[0];
  }
}

TEST(WebRequestOrigin, ALineThatStartsWithABlankIsMatchedByItsName) {
  // A block the routine completes and normalises goes without the blanks, which would fold each
  // line into the one before it; a block sent as written keeps them.
  for (const bool as_written : {false, true}) {
    const Hops hops = across_origins(
        "X-A: 1\r\n Authorization: Basic dXNlcjpwdw==\r\n\tCookie: sid=SECRET", "", as_written);
    ASSERT_EQ(hops.first.size(), 1u);
    ASSERT_EQ(hops.second.size(), 1u);
    const std::vector<std::string> lines = parse_request(hops.first[0]).header_lines;
    const std::string blank = as_written ? " " : "", tab = as_written ? "\t" : "";
    EXPECT_NE(std::find(lines.begin(), lines.end(), blank + "Authorization: Basic dXNlcjpwdw=="),
              lines.end())
        << hops.first[0];
    EXPECT_NE(std::find(lines.begin(), lines.end(), tab + "Cookie: sid=SECRET"), lines.end())
        << hops.first[0];
    EXPECT_EQ(hops.second[0].find("dXNlcjpwdw=="), std::string::npos) << hops.second[0];
    EXPECT_EQ(hops.second[0].find("SECRET"), std::string::npos) << hops.second[0];
  }
}

// A Location that carries a user name and password is followed without them: no Authorization
// is made up from them, to another host, to another port or to the same origin, where the
// caller's own line goes as it was; and the final URL never shows them.
TEST(WebRequestOrigin, ALocationsCredentialsAreNeverSentNorShown) {
  using testing_support::Connection;
  using testing_support::RawServer;
  CaptureServer to(http_response("200 OK", "arrived"));
  const std::string to_port = std::to_string(to.port());
  struct Case {
    const char* what;
    std::string location;  // "{self}" stands for the first server's host and port
    bool same_origin;
  };
  const Case cases[] = {
      {"another host", "http://u:p@localhost:" + to_port + "/b", false},
      {"the same host on another port", "http://u:p@127.0.0.1:" + to_port + "/b", false},
      {"another port, written without the scheme", "//u:p@127.0.0.1:" + to_port + "/b", false},
      {"the same origin", "http://u:p@{self}/b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> seen;
    std::mutex seen_lock;
    RawServer from([&](Connection& conn, const std::string& raw) {
      const auto request = parse_request(raw);
      {
        std::lock_guard guard(seen_lock);
        seen.push_back(raw);
      }
      if (request.target == "/b") {
        conn.send(http_response("200 OK", "arrived"));
        return;
      }
      std::string location = c.location;
      if (const std::size_t at = location.find("{self}"); at != std::string::npos) {
        location.replace(at, 6, "127.0.0.1:" + std::to_string(from.port()));
      }
      conn.send(http_response("302 Found", "", "Location: " + location + "\r\n"));
    });
    const std::size_t before = to.requests().size();
    Request request;
    request.url = from.url("/a");
    request.headers = "Authorization: Basic b3duOnB3";
    const Response response = send(request);
    ASSERT_EQ(response.error, WebError::kNone);
    EXPECT_EQ(response.body.view(), "arrived");
    EXPECT_EQ(response.final_url.str().find('@'), std::string::npos) << response.final_url.str();
    std::string followed;
    if (c.same_origin) {
      std::lock_guard guard(seen_lock);
      ASSERT_EQ(seen.size(), 2u);
      followed = seen[1];
    } else {
      const std::vector<std::string> got = to.requests();
      ASSERT_EQ(got.size(), before + 1);
      followed = got.back();
    }
    const std::vector<std::string> lines = parse_request(followed).header_lines;
    const auto authorizations =
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.starts_with("Authorization:"); });
    EXPECT_EQ(authorizations, c.same_origin ? 1 : 0) << followed;
    EXPECT_EQ(followed.find("dTpw"), std::string::npos) << followed;  // "u:p" in Base64
    if (c.same_origin) {
      EXPECT_NE(followed.find("\r\nAuthorization: Basic b3duOnB3\r\n"), std::string::npos)
          << followed;
    }
  }
}

TEST(WebRequestOrigin, ARequestTrustsAPrivateCaByItsOwnSetting) {
  const auto& certs = wininet_test::certificates();
  const platform::wininet::Settings saved = platform::wininet::settings();
  platform::wininet::update_settings([](platform::wininet::Settings& s) { s.ca_file.clear(); });
  platform::wininet::update_settings([](platform::wininet::Settings& s) { s.ca_path.clear(); });
  wininet_test::TlsServer server(certs.server_cert, certs.server_key);
  Request request;
  request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/hello";
  EXPECT_EQ(send(request).error, WebError::kTlsRejected);
  request.ca_file = certs.ca_file;
  const Response trusted = send(request);
  EXPECT_EQ(trusted.error, WebError::kNone);
  EXPECT_EQ(trusted.body.view(), "hello over tls");
  // The setting is the request's own: the next request without it is rejected again.
  request.ca_file = Text();
  EXPECT_EQ(send(request).error, WebError::kTlsRejected);
  platform::wininet::update_settings([&](platform::wininet::Settings& s) { s = saved; });
}

}  // namespace
}  // namespace safeurl
