// The driver of the shared multi handle: an idle connection is closed after the idle time, and
// the next request opens a new one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "exchange.h"
#include "servers.h"
#include "shared_multi.h"

namespace {

using namespace platform::wininet;
using namespace wininet_test;
using namespace std::chrono_literals;

// Sets the driver's idle time for one test and puts the default back.
class IdleCloseGuard {
 public:
  explicit IdleCloseGuard(std::chrono::milliseconds idle) {
    SharedMulti::instance().set_idle_close_for_testing(idle);
  }
  ~IdleCloseGuard() { SharedMulti::instance().set_idle_close_for_testing(kIdleClose); }
  IdleCloseGuard(const IdleCloseGuard&) = delete;
  IdleCloseGuard& operator=(const IdleCloseGuard&) = delete;
};

TEST(WininetDriver, AConnectionIdlePastTheIdleTimeIsClosedAndTheNextOneIsNew) {
  // The default the layer documents; the rest of the test shortens it.
  EXPECT_EQ(SharedMulti::instance().idle_close(), std::chrono::seconds(60));
  const IdleCloseGuard idle(300ms);

  // Each connection is served here to its end, so the test sees when the client closes it.
  std::atomic<int> closed{0};
  RawServer server(
      [&closed](Connection& c, const std::string&) {
        do {
          if (!c.send(response(200, "answer"))) break;
        } while (!c.read_request().empty());
        ++closed;
      },
      /*concurrent=*/true);
  Call call;
  call.port = server.port();
  for (int i = 0; i < 2; ++i) {
    const Exchange result = exchange(call);
    ASSERT_TRUE(result.sent) << i << ": " << result.send_error;
    EXPECT_EQ(result.body, "answer");
  }
  EXPECT_EQ(server.connections(), 1);  // kept while the requests come back to back
  EXPECT_EQ(closed.load(), 0);

  const auto idle_start = std::chrono::steady_clock::now();
  while (closed.load() == 0 && std::chrono::steady_clock::now() - idle_start < 5s)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(closed.load(), 1) << "the idle connection was not closed";
  EXPECT_GE(std::chrono::steady_clock::now() - idle_start, 250ms);

  const Exchange later = exchange(call);
  ASSERT_TRUE(later.sent) << later.send_error;
  EXPECT_EQ(later.body, "answer");
  EXPECT_EQ(server.connections(), 2);
}

}  // namespace
