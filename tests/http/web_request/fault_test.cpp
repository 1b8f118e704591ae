// web_request when the exchange goes wrong: nothing listening, a name that never resolves, a
// server that aborts or stops in the middle of the body.
#include <gtest/gtest.h>

#include <string>

#include "capture_server.h"
#include "safeurl/http/web_request.h"
#include "safeurl/platform/wininet/wininet.h"
#include "tests/support/sockets.h"

namespace safeurl {
namespace {

using testing_support::CaptureServer;
using testing_support::closed_port;

TEST(WebRequestFaults, RefusedConnectionGivesEmptyResultsAndStillMerges) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/p";
  Text cookies = "a=1";
  Text cookies_out = "stale";
  Text headers;
  Text headers_out = "stale";
  Bytes body_bytes;
  const Bytes body = web_request(url, kPost, "x=1", &cookies, &cookies_out, &headers, &headers_out,
                                 false, &body_bytes);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(headers_out.str(), "");
  EXPECT_EQ(cookies_out.str(), "a=1");
  EXPECT_EQ(cookies.str(), "a=1");
  // The handles opened, so the block was built and the body taken before sending failed.
  EXPECT_EQ(headers.str(), "Accept: */*\r\nReferer: " + url +
                               "\r\nAccept-Language: zh-cn\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\n"
                               "Cookie: a=1");
  EXPECT_EQ(body_bytes.view(), "x=1");
}

TEST(WebRequestFaults, UnresolvableHostGivesEmptyResults) {
  Text cookies_out = "stale";
  Text headers_out = "stale";
  const Bytes body = web_request("http://no-such-host.invalid/x", kGet, {}, nullptr, &cookies_out,
                                 nullptr, &headers_out);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(headers_out.str(), "");
  EXPECT_EQ(cookies_out.str(), "");
}

TEST(WebRequestFaults, NoConnectionWithoutAHostAndNothingChanged) {
  Text cookies = "a=1";
  Text cookies_out = "kept";
  Text headers = "x: 1";
  Text headers_out = "kept";
  Bytes body_bytes;
  const Bytes body = web_request("http:///x", kPost, "b", &cookies, &cookies_out, &headers,
                                 &headers_out, false, &body_bytes);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(cookies.str(), "a=1");
  EXPECT_EQ(cookies_out.str(), "kept");
  EXPECT_EQ(headers.str(), "x: 1");
  EXPECT_EQ(headers_out.str(), "kept");
  EXPECT_TRUE(body_bytes.empty());
}

// A body that ends early: what arrived, if anything, is a prefix of what was sent.
class WebRequestCutOff : public testing::TestWithParam<CaptureServer::Ending> {
 protected:
  void SetUp() override {
    saved_ = platform::wininet::settings().receive_timeout_ms;
    platform::wininet::update_settings(
        [](platform::wininet::Settings& s) { s.receive_timeout_ms = 300; });
  }
  void TearDown() override {
    platform::wininet::update_settings(
        [this](platform::wininet::Settings& s) { s.receive_timeout_ms = saved_; });
  }
  long saved_ = 0;
};

// A body cut off by a reset or a stall is incomplete: none of it is returned, while the
// response's headers still are.
TEST_P(WebRequestCutOff, DropsTheIncompleteBody) {
  const std::string sent(20000, 'b');
  CaptureServer server(std::vector<CaptureServer::Reply>{
      {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + sent, GetParam()}});
  Text headers_out;
  const Bytes got = web_request(server.url("/"), kGet, {}, nullptr, nullptr, nullptr, &headers_out);
  EXPECT_TRUE(got.empty()) << "got " << got.size() << " bytes";
  EXPECT_TRUE(headers_out.view().starts_with("HTTP/1.1 200 OK\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Endings, WebRequestCutOff,
                         testing::Values(CaptureServer::Ending::kReset,
                                         CaptureServer::Ending::kStall),
                         [](const testing::TestParamInfo<CaptureServer::Ending>& row) {
                           return row.param == CaptureServer::Ending::kReset ? "Reset" : "Stall";
                         });

}  // namespace
}  // namespace safeurl
