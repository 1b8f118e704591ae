// Many threads at once through every layer: exchanges with send, whole safe-URL checks, and the
// automation runtime's registry, against servers on loopback. Run under ThreadSanitizer by the
// tsan preset; in the other presets it checks that concurrent results are each their own.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "safeurl/http/request.h"
#include "safeurl/platform/com/runtime.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/query/check.h"
#include "safeurl/settings/build_settings.h"
#include "safeurl/tools/service_process.h"
#include "tests/support/httplib_server.h"
#include "tests/support/process_resources.h"
#include "tests/support/raw_http.h"
#include "tests/support/raw_server.h"

namespace safeurl {
namespace {

using namespace std::chrono_literals;

constexpr int kThreads = 16;

// Runs body(thread index) on kThreads threads that start together.
template <class Body>
void on_many_threads(Body body) {
  std::latch start(kThreads);
  std::vector<std::jthread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      body(t);
    });
  }
}

class ConcurrencyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::stream::register_component();
    platform::script::register_component();
  }
};

// Each request's answer, cookies and recorded head are its own, whatever runs beside it.
TEST_F(ConcurrencyTest, SendFromManyThreadsKeepsEachExchangeApart) {
  testing_support::HttplibServer server;
  std::mutex mutex;
  std::multiset<std::string> bodies_seen;
  server.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      bodies_seen.insert(req.body);
    }
    res.set_header("Set-Cookie", "seen=" + req.body);
    res.set_content(req.body + "|" + req.get_header_value("Cookie"), "text/plain");
  });
  server.start();

  constexpr int kRounds = 20;
  std::atomic<int> wrong = 0;
  on_many_threads([&](int t) {
    for (int i = 0; i < kRounds; ++i) {
      std::string id = "t";
      id += std::to_string(t);
      id += 'r';
      id += std::to_string(i);
      Request request;
      request.url = server.url("/echo");
      request.method = kPost;
      request.body = Bytes::of(id);
      // Every other round uses the process cookie store, shared by all threads.
      if (i % 2 == 0) request.cookies = Text("mine=" + id);
      const Response response = send(request);
      const std::string expected_body = id + "|" + (i % 2 == 0 ? "mine=" + id : std::string());
      bool right = response.ok() && response.status == 200;
      right = right && response.body.view().starts_with(id + "|");
      if (i % 2 == 0) {
        right = right && response.body.view() == expected_body;
        right = right && response.cookies.view().find("seen=" + id) != std::string_view::npos;
        right = right && response.cookies.view().find("mine=" + id) != std::string_view::npos;
      }
      if (!right) ++wrong;
    }
  });
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(bodies_seen.size(), std::size_t{kThreads} * kRounds);
}

// A stop request from another thread ends every waiting exchange with kCancelled.
TEST_F(ConcurrencyTest, CancelsFromAnotherThreadWhileManyExchangesWait) {
  testing_support::HttplibServer server;
  std::atomic<bool> released = false;
  std::atomic<int> arrived = 0;
  server.server().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
    ++arrived;
    while (!released) std::this_thread::sleep_for(5ms);
    res.set_content("late", "text/plain");
  });
  server.start();

  std::stop_source stop;
  std::atomic<int> cancelled = 0;
  std::jthread canceller([&] {
    // Cancel once a good share of the exchanges is under way.
    while (arrived < kThreads / 2) std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  on_many_threads([&](int) {
    Request request;
    request.url = server.url("/hang");
    request.cancel = stop.get_token();
    if (send(request).error == WebError::kCancelled) ++cancelled;
  });
  EXPECT_EQ(cancelled, kThreads);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  released = true;
}

// Whole checks at once give the same results as the same checks one after another.
// 64 threads send at once against a server that answers some requests and holds others, while
// other threads cancel at random moments: a cancel ends its send promptly and no send outlives
// its deadline by much, because no caller waits behind another caller's work in the layer. The
// sanitizers' allocators are slow with this many threads, so their bounds are wider.
TEST_F(ConcurrencyTest, BoundsHoldUnderLoadWithRandomCancels) {
  constexpr int kSenders = 64;
  constexpr auto kDeadline = 2000ms;
  const auto cancel_bound = testing_support::kSanitized ? 5000ms : 500ms;
  const auto overrun_bound = testing_support::kSanitized ? 5000ms : 1000ms;
  testing_support::RawServer server(
      [](testing_support::Connection& c, const std::string& request) {
        if (request.starts_with("GET /hold")) {
          c.wait_for_peer_close();
        } else {
          c.send(testing_support::keep_alive_response("200 OK", "answer"));
        }
      },
      /*concurrent=*/true);
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::vector<std::string> faults;
  std::latch start(kSenders);
  {
    std::vector<std::jthread> threads;
    threads.reserve(kSenders);
    for (int t = 0; t < kSenders; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(static_cast<unsigned>(t));
        start.arrive_and_wait();
        for (int round = 0; round < 4; ++round) {
          const int kind = static_cast<int>(random() % 3);  // 0 answered, 1 held, 2 cancelled
          std::stop_source stop;
          Request request;
          request.url = server.url(kind == 0 ? "/answer" : "/hold");
          request.total_timeout_ms = kDeadline.count();
          request.cancel = stop.get_token();
          Clock::time_point cancelled_at = Clock::time_point::max();
          std::jthread canceller;
          if (kind == 2) {
            const auto after = std::chrono::milliseconds(random() % 400);
            canceller = std::jthread([&stop, &cancelled_at, after] {
              std::this_thread::sleep_for(after);
              cancelled_at = Clock::now();
              stop.request_stop();
            });
          }
          const Clock::time_point began = Clock::now();
          const Response response = send(request);
          const Clock::time_point ended = Clock::now();
          if (canceller.joinable()) canceller.join();
          std::string fault;
          if (kind == 0 && (!response.ok() || response.body.view() != "answer")) {
            fault = "an answered request failed: " + std::string(error_text(response.error));
          } else if (kind == 1 && (response.error != WebError::kTimedOut ||
                                   ended - began > kDeadline + overrun_bound)) {
            fault = "a held request ended " + std::string(error_text(response.error)) + " after " +
                    std::to_string((ended - began) / 1ms) + " ms";
          } else if (kind == 2 && (response.error != WebError::kCancelled ||
                                   ended - cancelled_at > cancel_bound)) {
            fault = "a cancel ended " + std::string(error_text(response.error)) + " after " +
                    std::to_string((ended - cancelled_at) / 1ms) + " ms";
          }
          if (!fault.empty()) {
            std::lock_guard guard(mutex);
            faults.push_back(fault);
          }
        }
      });
    }
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
}

TEST_F(ConcurrencyTest, ChecksFromManyThreadsGiveTheSerialResults) {
  standin::ServiceProcess service(SAFEURL_SERVICE_EXECUTABLE);
  ASSERT_TRUE(service.ok());
  CheckOptions options;
  options.service_url = Text(service.api_url());
  const auto input = [](int n) {
    return CheckInput{
        build::kDemoUser, build::kDemoPassword,
        "http://h" + std::to_string(n) + (n % 3 == 0 ? ".blocked.example/" : ".example/")};
  };

  constexpr int kUrls = 12;
  std::vector<CheckResult> serial;
  for (int n = 0; n < kUrls; ++n) {
    serial.push_back(check_safe_url(input(n), options));
    ASSERT_EQ(serial.back().failure, CheckFailure::kNone) << n;
  }
  std::atomic<int> wrong = 0;
  on_many_threads([&](int t) {
    for (int i = 0; i < kUrls; ++i) {
      const int n = (t + i) % kUrls;
      const CheckResult r = check_safe_url(input(n), options);
      if (r.failure != CheckFailure::kNone || !(r.msg == serial[n].msg)) ++wrong;
    }
  });
  EXPECT_EQ(wrong, 0);
}

// Objects made by ProgID while another thread registers and removes a component.
TEST_F(ConcurrencyTest, RegistryServesCreationsWhileComponentsComeAndGo) {
  namespace com = platform::com;
  std::atomic<bool> done = false;
  std::jthread churn([&] {
    for (int i = 0; !done; ++i) {
      com::register_class(u"Test.Churn" + std::u16string(1, static_cast<char16_t>(u'a' + i % 8)),
                          [](com::Ref<com::IDispatch>*) { return com::E_FAIL; });
      com::unregister_class(u"Test.Churn" +
                            std::u16string(1, static_cast<char16_t>(u'a' + (i + 4) % 8)));
      platform::stream::register_component();
    }
  });
  std::atomic<int> failed = 0;
  on_many_threads([&](int) {
    com::CoInitialize(nullptr);
    for (int i = 0; i < 200; ++i) {
      com::Ref<com::IDispatch> stream;
      if (com::create_object(platform::stream::kProgId, &stream) != com::S_OK || !stream) ++failed;
    }
    com::CoUninitialize();
  });
  done = true;
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace safeurl
