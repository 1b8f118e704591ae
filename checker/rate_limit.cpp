#include "rate_limit.h"

#include <algorithm>
#include <condition_variable>

namespace safeurl::checker {

RateLimiter::RateLimiter(int per_second)
    : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                std::max(per_second, 1)) {}

bool RateLimiter::wait_turn(const std::stop_token& stop) {
  Clock::time_point start;
  {
    const std::lock_guard lock(mutex_);
    start = std::max(Clock::now(), next_);
    next_ = start + interval_;
  }
  // A wait that a stop request ends early; nothing else wakes it.
  std::mutex waiting;
  std::condition_variable_any woken;
  std::unique_lock lock(waiting);
  woken.wait_until(lock, stop, start, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace safeurl::checker
