#include "retry.h"

#include <time.h>

#include <charconv>
#include <string>

namespace safeurl::checker {
namespace {

// The longest wait a Retry-After is believed for (a day); beyond, the time-out ends it anyway.
constexpr long long kMaxDelaySeconds = 86400;

std::optional<long long> delta_seconds(std::string_view text) {
  long long seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 0) {
    return std::nullopt;
  }
  return std::min(seconds, kMaxDelaySeconds);
}

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the form HTTP senders must use.
std::optional<std::chrono::system_clock::time_point> http_date(std::string_view text) {
  const std::string copy(text);
  tm parts{};
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (!end || *end != '\0') return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&parts));
}

}  // namespace

std::optional<std::chrono::milliseconds> retry_delay(const CheckResult& result,
                                                     std::chrono::system_clock::time_point now) {
  if (result.failure != CheckFailure::kHttpStatus ||
      (result.http_status != 429 && result.http_status != 503) || result.retry_after.empty()) {
    return std::nullopt;
  }
  if (const std::optional<long long> seconds = delta_seconds(result.retry_after)) {
    return std::chrono::seconds(*seconds);
  }
  if (const auto date = http_date(result.retry_after)) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*date - now);
    return std::clamp(wait, std::chrono::milliseconds(0),
                      std::chrono::milliseconds(std::chrono::seconds(kMaxDelaySeconds)));
  }
  return std::nullopt;
}

}  // namespace safeurl::checker

#include <condition_variable>
#include <mutex>

namespace safeurl::checker {
namespace {

// Sleeps for `delay`; false when `stop` was requested first.
bool sleep_for(std::chrono::milliseconds delay, const std::stop_token& stop) {
  std::mutex waiting;
  std::condition_variable_any woken;
  std::unique_lock lock(waiting);
  woken.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

CheckResult ask_with_retry(const Attempt& attempt, long timeout_ms, int retries, RateLimiter* rate,
                           const std::stop_token& stop) {
  using Clock = std::chrono::steady_clock;
  CheckResult result;
  result.failure = CheckFailure::kCancelled;
  if (rate && !rate->wait_turn(stop)) return result;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (int tries = 0;; ++tries) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    result = attempt(std::max(1L, static_cast<long>(left)), stop);
    if (tries == retries) return result;
    const std::optional<std::chrono::milliseconds> delay =
        retry_delay(result, std::chrono::system_clock::now());
    if (!delay || Clock::now() + *delay >= deadline) return result;
    if (!sleep_for(*delay, stop)) return result;
    if (rate && !rate->wait_turn(stop)) return result;
    if (Clock::now() >= deadline) return result;
  }
}

}  // namespace safeurl::checker
