// At most N queries a second, over every thread that asks.
//
// Each query takes the next free start time, 1/N s after the one before; one that finds that
// time past starts at once (a quiet spell earns no burst afterwards).
#pragma once

#include <chrono>
#include <mutex>
#include <stop_token>

namespace safeurl::checker {

class RateLimiter {
 public:
  explicit RateLimiter(int per_second);

  // Waits for this query's start time; false when `stop` was requested before it came.
  bool wait_turn(const std::stop_token& stop);

 private:
  using Clock = std::chrono::steady_clock;
  std::mutex mutex_;
  Clock::duration interval_;
  Clock::time_point next_{};
};

}  // namespace safeurl::checker
