// A service that reads a POST on a kept connection and closes it without answering (the way an
// idle close meets a request): send() does not post it twice and says so; the safe-URL check,
// whose lookup is safe to repeat, asks once more on a new connection, and the user sees the
// answer.
#include <gtest/gtest.h>

#include <string>

#include "safeurl/http/request.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/query/check.h"
#include "tests/support/raw_http.h"
#include "tests/support/raw_server.h"

namespace safeurl {
namespace {

using testing_support::Connection;
using testing_support::RawServer;

// Each connection answers its first request with a JSON message naming its number and closes
// on the second without a word, after reading it whole.
class ClosingService {
 public:
  ClosingService()
      : server_(
            [this](Connection& c, const std::string&) {
              thread_local int served = 0;
              thread_local int number = 0;
              if (served++ == 0) {
                number = ++connections_;
                c.send(testing_support::keep_alive_response(
                    "200 OK", R"({"msg":"answer )" + std::to_string(number) + R"("})",
                    "Content-Type: application/json\r\n"));
              } else {
                c.close();
              }
            },
            /*concurrent=*/true) {}

  std::string url() const { return server_.url("/safeurl/api/"); }
  std::size_t requests() const { return server_.requests().size(); }

 private:
  std::atomic<int> connections_{0};
  RawServer server_;
};

TEST(ReliabilityClosedKeptConnection, SendDoesNotPostTwiceAndSaysSo) {
  ClosingService service;
  Request request;
  request.url = Text(service.url());
  request.method = kPost;
  request.body = Bytes::of("a=1");
  request.total_timeout_ms = 5000;
  EXPECT_EQ(send(request).error, WebError::kNone);
  const Response second = send(request);
  EXPECT_EQ(second.error, WebError::kClosedNotResent) << error_text(second.error);
  EXPECT_EQ(service.requests(), 2u);  // the second POST went out once
}

TEST(ReliabilityClosedKeptConnection, TheCheckAsksOnceMoreOnANewConnection) {
  platform::stream::register_component();
  platform::script::register_component();
  ClosingService service;
  CheckOptions options;
  options.service_url = Text(service.url());
  options.total_timeout_ms = 5000;
  const CheckInput input{"demo", "demo123", "http://www.example.com/"};
  const CheckResult first = check_safe_url(input, options);
  EXPECT_EQ(first.failure, CheckFailure::kNone);
  EXPECT_EQ(first.msg.view(), "answer 1");
  const CheckResult second = check_safe_url(input, options);
  EXPECT_EQ(second.failure, CheckFailure::kNone);
  EXPECT_EQ(second.msg.view(), "answer 2");  // from the new connection
  EXPECT_EQ(service.requests(), 3u);         // the second check's query went out twice
}

}  // namespace
}  // namespace safeurl
