// The batch runner: results in input order while checks finish in any order, at most `jobs` at
// once, and output that does not wait for the whole batch.
#include "safeurl/checker/batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace safeurl::checker {
namespace {

using namespace std::chrono_literals;

// A source over `urls`, for the reader thread.
UrlSource source(const std::vector<std::string>& urls) {
  auto next = std::make_shared<std::size_t>(0);
  return [&urls, next]() -> std::optional<std::string> {
    if (*next == urls.size()) return std::nullopt;
    return urls[(*next)++];
  };
}

TEST(RunBatchTest, EmitsInInputOrderWhileChecksFinishOutOfOrder) {
  std::vector<std::string> urls;
  for (int i = 0; i < 200; ++i) {
    urls.emplace_back("u");
    urls.back() += std::to_string(i);
  }
  for (const int jobs : {1, 3, 8, 64}) {
    std::atomic<int> running = 0, most_running = 0;
    const CheckUrl check = [&](const std::string& url) {
      const int now = ++running;
      for (int seen = most_running; now > seen && !most_running.compare_exchange_weak(seen, now);) {
      }
      // Later URLs of each group of seven finish first.
      std::this_thread::sleep_for(
          std::chrono::microseconds((6 - std::stoi(url.substr(1)) % 7) * 300));
      --running;
      CheckResult r;
      r.failure = CheckFailure::kNone;
      r.msg = Text("msg of " + url);
      return r;
    };
    std::vector<std::string> emitted;
    BatchProgress last;
    run_batch(jobs, source(urls), check,
              [&](const std::string& url, const CheckResult& result, const BatchProgress& p) {
                EXPECT_EQ(result.msg, Text("msg of " + url));
                EXPECT_EQ(p.done, emitted.size() + 1);
                EXPECT_LE(p.done, p.read);
                emitted.push_back(url);
                last = p;
              });
    EXPECT_EQ(emitted, urls) << "jobs " << jobs;
    EXPECT_TRUE(last.input_done);
    EXPECT_EQ(last.read, urls.size());
    EXPECT_LE(most_running.load(), jobs);
    if (jobs > 1) {
      EXPECT_GT(most_running.load(), 1) << "jobs " << jobs;
    }
  }
}

TEST(RunBatchTest, EmitsEachResultBeforeTheInputEnds) {
  // The source hands out one URL, then waits until that URL's result is out before ending.
  std::atomic<bool> first_emitted = false;
  int calls = 0;
  const UrlSource next = [&]() -> std::optional<std::string> {
    if (calls++ == 0) return "first";
    while (!first_emitted) std::this_thread::sleep_for(1ms);
    return std::nullopt;
  };
  const CheckUrl check = [](const std::string&) {
    CheckResult r;
    r.failure = CheckFailure::kTimedOut;
    return r;
  };
  std::vector<BatchProgress> seen;
  run_batch(2, next, check, [&](const std::string&, const CheckResult& r, const BatchProgress& p) {
    EXPECT_EQ(r.failure, CheckFailure::kTimedOut);
    seen.push_back(p);
    first_emitted = true;
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].input_done);
}

TEST(RunBatchTest, AnEmptySourceEmitsNothing) {
  const std::vector<std::string> none;
  int emitted = 0;
  run_batch(
      4, source(none), [](const std::string&) { return CheckResult{}; },
      [&](const std::string&, const CheckResult&, const BatchProgress&) { ++emitted; });
  EXPECT_EQ(emitted, 0);
}

}  // namespace
}  // namespace safeurl::checker
