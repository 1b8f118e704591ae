// A driver thread the system will not start: in a process of its own, so that no earlier test
// has started the driver. The refusal is injected where std::thread would report it; the reason
// is followed up to the safe-URL check.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "exchange.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/platform/wininet/wininet.h"
#include "safeurl/query/check.h"
#include "servers.h"
#include "shared_multi.h"
#include "tests/support/process_resources.h"

namespace {

using namespace platform::wininet;
using namespace wininet_test;
using namespace std::chrono_literals;
using safeurl::testing_support::open_fd_count;

TEST(WininetDriverStart, ARefusedThreadIsItsOwnReasonLeaksNothingAndIsRetriedOnceASecond) {
  SharedMulti& driver = SharedMulti::instance();
  ASSERT_EQ(driver.thread_start_attempts(), 0) << "the driver ran before this test";
  RawServer server([](Connection& c, const std::string&) { c.send(response(200, "answer")); });
  Call call;
  call.port = server.port();

  driver.set_thread_start_fails_for_testing(true);
  const auto start = std::chrono::steady_clock::now();
  const Exchange first = exchange(call);
  EXPECT_FALSE(first.sent);
  EXPECT_EQ(first.send_error, ERROR_MAX_THRDS_REACHED);
  const int descriptors = open_fd_count();
  for (int i = 0; i < 200; ++i) {
    const Exchange again = exchange(call);
    EXPECT_EQ(again.send_error, ERROR_MAX_THRDS_REACHED) << i;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(open_fd_count(), descriptors);
  // One attempt, and one more for each second the sends took.
  EXPECT_LE(driver.thread_start_attempts(),
            1 + std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  EXPECT_EQ(server.connections(), 0);

  // The reason reaches the check and so the user.
  platform::stream::register_component();
  platform::script::register_component();
  safeurl::CheckOptions options;
  options.service_url = safeurl::Text(server.url("/safeurl/api/"));
  const safeurl::CheckResult check =
      safeurl::check_safe_url({"demo", "demo123", "http://www.example.com/"}, options);
  EXPECT_EQ(check.failure, safeurl::CheckFailure::kNoThread);
  EXPECT_EQ(check.web_error, safeurl::WebError::kNoThread);

  // Starting it ahead, as a program about to fill its thread limit does, is refused alike.
  EXPECT_FALSE(start_transfer_thread());
  EXPECT_EQ(last_error(), ERROR_MAX_THRDS_REACHED);

  // Once the system allows it again, the first start after the pause runs the driver, and a
  // send then needs no thread of its own.
  driver.set_thread_start_fails_for_testing(false);
  std::this_thread::sleep_for(kThreadRetry + 100ms);
  EXPECT_TRUE(start_transfer_thread());
  const int attempts = driver.thread_start_attempts();
  const Exchange later = exchange(call);
  EXPECT_EQ(driver.thread_start_attempts(), attempts);
  ASSERT_TRUE(later.sent) << later.send_error;
  EXPECT_EQ(later.body, "answer");
}

}  // namespace
