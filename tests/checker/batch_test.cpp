// The batch runner: results in input order while checks finish in any order, at most `jobs` at
// once, and output that does not wait for the whole batch.
#include "safeurl/checker/batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace safeurl::checker {
namespace {

using namespace std::chrono_literals;

// A source over `urls`, for the reader thread.
UrlSource source(const std::vector<std::string>& urls) {
  auto next = std::make_shared<std::size_t>(0);
  return [&urls, next](const std::stop_token&) -> std::optional<BatchItem> {
    if (*next == urls.size()) return std::nullopt;
    return BatchItem{urls[(*next)++]};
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
    const CheckUrl check = [&](const std::string& url, const std::stop_token&) {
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
              [&](const BatchItem& item, const CheckResult& result, const BatchProgress& p) {
                EXPECT_EQ(result.msg, Text("msg of " + item.url));
                EXPECT_EQ(p.done, emitted.size() + 1);
                EXPECT_LE(p.done, p.read);
                emitted.push_back(item.url);
                last = p;
                return true;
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
  const UrlSource next = [&](const std::stop_token&) -> std::optional<BatchItem> {
    if (calls++ == 0) return BatchItem{"first"};
    while (!first_emitted) std::this_thread::sleep_for(1ms);
    return std::nullopt;
  };
  const CheckUrl check = [](const std::string&, const std::stop_token&) {
    CheckResult r;
    r.failure = CheckFailure::kTimedOut;
    return r;
  };
  std::vector<BatchProgress> seen;
  run_batch(2, next, check, [&](const BatchItem&, const CheckResult& r, const BatchProgress& p) {
    EXPECT_EQ(r.failure, CheckFailure::kTimedOut);
    seen.push_back(p);
    first_emitted = true;
    return true;
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].input_done);
}

TEST(RunBatchTest, AnEmptySourceEmitsNothing) {
  const std::vector<std::string> none;
  int emitted = 0;
  run_batch(
      4, source(none), [](const std::string&, const std::stop_token&) { return CheckResult{}; },
      [&](const BatchItem&, const CheckResult&, const BatchProgress&) { return ++emitted > 0; });
  EXPECT_EQ(emitted, 0);
}

TEST(RunBatchTest, ARefusedItemIsHandedOnInItsPlaceWithoutACheck) {
  int source_calls = 0;
  const UrlSource next = [&](const std::stop_token&) -> std::optional<BatchItem> {
    switch (source_calls++) {
      case 0:
        return BatchItem{"a"};
      case 1:
        return BatchItem{"long...", "too long"};
      case 2:
        return BatchItem{"c"};
      default:
        return std::nullopt;
    }
  };
  std::atomic<int> checks = 0;
  std::vector<std::string> emitted;
  run_batch(
      3, next,
      [&](const std::string& url, const std::stop_token&) {
        EXPECT_NE(url, "long...");
        ++checks;
        CheckResult r;
        r.failure = CheckFailure::kNone;
        return r;
      },
      [&](const BatchItem& item, const CheckResult&, const BatchProgress&) {
        emitted.push_back(item.url + "|" + item.refused);
        return true;
      });
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(emitted, (std::vector<std::string>{"a|", "long...|too long", "c|"}));
}

// The receiver stops the batch at its first result: the source, still able to give URLs, is
// asked no further (and a source waiting for input sees the stop), and running checks see
// their stop token requested, so run_batch returns at once, not after the rest.
TEST(RunBatchTest, StopsWhenTheReceiverSaysSo) {
  for (const int jobs : {1, 4}) {
    std::atomic<int> handed_out = 0;
    const UrlSource endless = [&](const std::stop_token& stop) -> std::optional<BatchItem> {
      // The fourth call waits for input that never comes, as a terminal's reader does.
      if (++handed_out > 3) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        return std::nullopt;
      }
      return BatchItem{std::string("u").append(std::to_string(handed_out.load()))};
    };
    const CheckUrl slow_after_first = [](const std::string& url, const std::stop_token& stop) {
      while (url != "u1" && !stop.stop_requested()) std::this_thread::sleep_for(1ms);
      CheckResult r;
      r.failure = stop.stop_requested() ? CheckFailure::kCancelled : CheckFailure::kNone;
      return r;
    };
    int emitted = 0;
    run_batch(jobs, endless, slow_after_first,
              [&](const BatchItem&, const CheckResult&, const BatchProgress&) {
                ++emitted;
                return false;
              });
    EXPECT_EQ(emitted, 1) << "jobs " << jobs;
    EXPECT_LE(handed_out.load(), 4) << "jobs " << jobs;
  }
}

// A StartThread that starts `startable` threads (all when negative) and refuses the rest, as a
// thread limit does, or as running out of memory does.
StartThread limited_to(int startable,
                       std::errc refusal = std::errc::resource_unavailable_try_again) {
  auto started = std::make_shared<int>(0);
  return [startable, started, refusal](std::function<void()> body) {
    if (*started == startable) throw std::system_error(std::make_error_code(refusal));
    ++*started;
    return std::jthread(std::move(body));
  };
}

CheckResult answer_with_url(const std::string& url) {
  CheckResult r;
  r.failure = CheckFailure::kNone;
  r.msg = Text(url);
  return r;
}

// Threads that cannot be started leave the batch with fewer, however few: every result still
// comes out, in order. One started thread more than the batch uses is let go before any check,
// and half of those started when memory ran out; the jobs that run are told once.
TEST(RunBatchTest, RunsWithFewerThreadsWhenThreadsCannotBeStarted) {
  std::vector<std::string> urls;
  urls.reserve(50);
  for (int i = 0; i < 50; ++i) urls.push_back(std::string("u").append(std::to_string(i)));
  constexpr std::errc kLimit = std::errc::resource_unavailable_try_again;
  constexpr std::errc kMemory = std::errc::not_enough_memory;
  const struct {
    int startable;
    std::errc refusal;
    int jobs;  // that run, of 8
  } cases[] = {{0, kLimit, 1},  {1, kLimit, 1},  {2, kLimit, 1},  {3, kLimit, 1},
               {5, kLimit, 3},  {8, kLimit, 6},  {9, kLimit, 7},  {-1, kLimit, 8},
               {1, kMemory, 1}, {5, kMemory, 1}, {8, kMemory, 3}, {9, kMemory, 3}};
  for (const auto& c : cases) {
    std::atomic<int> running = 0, most_running = 0;
    std::vector<std::pair<int, int>> told;
    std::vector<std::string> emitted;
    const BatchOutcome outcome = run_batch(
        8, source(urls),
        [&](const std::string& url, const std::stop_token&) {
          const int now = ++running;
          for (int seen = most_running;
               now > seen && !most_running.compare_exchange_weak(seen, now);) {
          }
          std::this_thread::sleep_for(200us);
          --running;
          return answer_with_url(url);
        },
        [&](const BatchItem& item, const CheckResult& result, const BatchProgress&) {
          EXPECT_EQ(result.msg, Text(item.url));
          emitted.push_back(item.url);
          return true;
        },
        limited_to(c.startable, c.refusal),
        [&](int jobs, int asked) { told.emplace_back(jobs, asked); });
    const std::string trace = std::to_string(c.startable) + " threads could be started, " +
                              std::make_error_code(c.refusal).message();
    EXPECT_EQ(emitted, urls) << trace;
    EXPECT_EQ(outcome.jobs, c.jobs) << trace;
    EXPECT_LE(most_running.load(), c.jobs) << trace;
    using Told = std::vector<std::pair<int, int>>;
    const Told expected_told = c.jobs < 8 ? Told{{c.jobs, 8}} : Told{};
    EXPECT_EQ(told, expected_told) << trace;
    EXPECT_EQ(outcome.input_error, nullptr) << trace;
  }
}

// A source that throws ends the input with its reason, after every item it gave has its result,
// on the reader thread and on the calling thread alike.
TEST(RunBatchTest, ASourceThatThrowsEndsTheInputWithItsReason) {
  for (const int startable : {-1, 0}) {
    for (const bool memory : {true, false}) {
      int calls = 0;
      const UrlSource failing = [&](const std::stop_token&) -> std::optional<BatchItem> {
        if (calls++ < 3) return BatchItem{std::string("u").append(std::to_string(calls))};
        if (memory) throw std::bad_alloc();
        throw std::runtime_error("broken");
      };
      std::vector<std::string> emitted;
      const BatchOutcome outcome = run_batch(
          4, failing,
          [](const std::string& url, const std::stop_token&) { return answer_with_url(url); },
          [&](const BatchItem& item, const CheckResult&, const BatchProgress&) {
            emitted.push_back(item.url);
            return true;
          },
          limited_to(startable));
      EXPECT_EQ(emitted, (std::vector<std::string>{"u1", "u2", "u3"})) << startable;
      ASSERT_NE(outcome.input_error, nullptr) << startable;
      EXPECT_EQ(std::string(outcome.input_error),
                memory ? "not enough memory" : "the source failed");
    }
  }
}

}  // namespace
}  // namespace safeurl::checker
