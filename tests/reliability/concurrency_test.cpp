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
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "safeurl/app/build_settings.h"
#include "safeurl/http/request.h"
#include "safeurl/platform/com/runtime.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/query/check.h"
#include "safeurl/tools/service_process.h"
#include "tests/support/httplib_server.h"

namespace safeurl {
namespace {

using namespace std::chrono_literals;

constexpr int kThreads = 16;

// Runs body(thread index) on kThreads threads that start together.
template <class Body>
void on_many_threads(Body body) {
  std::latch start(kThreads);
  std::vector<std::jthread> threads;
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
  EXPECT_EQ(bodies_seen.size(), std::size_t{kThreads * kRounds});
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
