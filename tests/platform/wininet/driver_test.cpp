// Driving the shared multi handle: whichever thread drives it, every waiting thread gets its own
// answer, a cancel or a time-out ends a wait promptly and leaves the others running; an idle
// connection is closed after the idle time with nobody sending, and the next request opens a new
// one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "exchange.h"
#include "servers.h"
#include "settings_guard.h"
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

// Answers "/hold" never (it waits for the client to go), "/slow" after 600 ms, and any other
// target at once with the target itself as the body.
RawServer slow_server() {
  return RawServer(
      [](Connection& c, const std::string& request) {
        const std::string target = target_of(request);
        if (target == "/hold") {
          c.wait_for_peer_close();
          return;
        }
        if (target == "/slow") std::this_thread::sleep_for(600ms);
        c.send(response(200, target == "/slow" ? "slow answer" : target));
      },
      /*concurrent=*/true);
}

Call call_to(const RawServer& server, const std::string& target) {
  Call call;
  call.port = server.port();
  call.object = target;
  return call;
}

// Waits until `server` has read `count` requests in all (5 s at most).
void wait_for_requests(const RawServer& server, std::size_t count) {
  const auto start = std::chrono::steady_clock::now();
  while (server.requests().size() < count && std::chrono::steady_clock::now() - start < 5s)
    std::this_thread::sleep_for(2ms);
}

// While the driver waits on the sockets for a transfer whose server stays silent, another
// thread's post wakes it: each of three quick requests is answered in a few milliseconds, not at
// the driver's next look of its own, up to a second later.
TEST(WininetDriver, APostWakesTheDriverWhileItWaitsForAnotherTransfer) {
  RawServer server = slow_server();
  HINTERNET internet = InternetOpenA("agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection = InternetConnectA(internet, "127.0.0.1", server.port(), nullptr, nullptr,
                                          INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET held = HttpOpenRequestA(connection, "GET", "/hold", "HTTP/1.1", nullptr, nullptr, 0, 0);
  ASSERT_NE(held, nullptr);
  auto waiting = std::async(std::launch::async,
                            [held] { return HttpSendRequestA(held, nullptr, 0, nullptr, 0); });
  wait_for_requests(server, 1);
  std::this_thread::sleep_for(50ms);  // the driver is back in its wait
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const Exchange quick = exchange(call_to(server, "/quick"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(quick.sent) << quick.send_error;
    EXPECT_EQ(quick.body, "/quick");
    EXPECT_LT(took, 300ms) << "request " << i;
  }
  InternetCloseHandle(connection);  // cancels the held request
  EXPECT_FALSE(waiting.get());
  InternetCloseHandle(internet);
}

TEST(WininetDriver, ThreadsWaitingOnOneSlowServerEachGetTheirOwnAnswer) {
  // Each answer comes 20 ms after its request, so that most threads wait while another drives
  // and the drive passes from thread to thread and to the driver thread.
  RawServer server(
      [](Connection& c, const std::string& request) {
        std::this_thread::sleep_for(20ms);
        c.send(response(200, target_of(request)));
      },
      /*concurrent=*/true);
  constexpr std::size_t kThreads = 16;
  constexpr std::size_t kRequests = 6;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&server, &wrong, t] {
      for (std::size_t i = 0; i < kRequests; ++i) {
        const std::string target = "/t" + std::to_string(t) + "-" + std::to_string(i);
        const Exchange result = exchange(call_to(server, target));
        if (!result.sent || result.body != target) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server.requests().size(), kThreads * kRequests);
}

// One thread's wait ends (a cancel from a third thread, or its own receive time-out) while
// another thread's transfer is attached; which of the two sends first, and so most likely
// drives, varies. The wait ends promptly, and the other transfer still gets its answer.
TEST(WininetDriver, AWaitThatEndsLeavesTheOtherThreadsTransferRunning) {
  struct Case {
    const char* name;
    bool ending_sends_first;
    bool by_cancel;  // else by the receive time-out
  };
  const Case cases[] = {
      {"the first sender is cancelled", true, true},
      {"the second sender is cancelled", false, true},
      {"the first sender times out", true, false},
      {"the second sender times out", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsGuard guard;
    // Each send takes the settings as they are when it starts: the one whose wait ends may have
    // a short receive time-out, the other never.
    const auto receive_timeout = [](long ms) {
      update_settings([ms](Settings& s) {
        s.receive_timeout_ms = ms;
        s.total_timeout_ms = 5000;  // a wait left without a driver fails instead of hanging
      });
    };
    const long ending_timeout = c.by_cancel ? 30000 : 300;
    RawServer server = slow_server();
    HINTERNET internet = InternetOpenA("agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connection = InternetConnectA(internet, "127.0.0.1", server.port(), nullptr, nullptr,
                                            INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET held =
        HttpOpenRequestA(connection, "GET", "/hold", "HTTP/1.1", nullptr, nullptr, 0, 0);
    ASSERT_NE(held, nullptr);

    struct Ended {
      DWORD error = 0;
      std::chrono::steady_clock::time_point at;
    };
    const auto send_held = [held] {
      const bool sent = HttpSendRequestA(held, nullptr, 0, nullptr, 0);
      return Ended{sent ? 0 : last_error(), std::chrono::steady_clock::now()};
    };
    const auto send_slow = [&server] { return exchange(call_to(server, "/slow")); };
    std::future<Ended> ending;
    std::future<Exchange> other;
    if (c.ending_sends_first) {
      receive_timeout(ending_timeout);
      ending = std::async(std::launch::async, send_held);
      wait_for_requests(server, 1);
      receive_timeout(30000);
      other = std::async(std::launch::async, send_slow);
    } else {
      receive_timeout(30000);
      other = std::async(std::launch::async, send_slow);
      wait_for_requests(server, 1);
      receive_timeout(ending_timeout);
      ending = std::async(std::launch::async, send_held);
    }
    wait_for_requests(server, 2);
    const auto closed_at = std::chrono::steady_clock::now();
    if (c.by_cancel) {
      std::this_thread::sleep_for(100ms);
      InternetCloseHandle(connection);  // closes the request under it too
    }
    const Ended end = ending.get();
    EXPECT_EQ(end.error, c.by_cancel ? ERROR_INTERNET_OPERATION_CANCELLED : ERROR_INTERNET_TIMEOUT);
    // Well inside the second a driving thread may wait on its sockets unwoken.
    EXPECT_LT(end.at - closed_at, c.by_cancel ? 600ms : 800ms);
    const Exchange answered = other.get();
    EXPECT_TRUE(answered.sent) << answered.send_error;
    EXPECT_EQ(answered.body, "slow answer");
    if (!c.by_cancel) InternetCloseHandle(connection);
    InternetCloseHandle(internet);
  }
}

}  // namespace
