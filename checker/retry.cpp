#include "retry.h"

#include <time.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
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

// `text` read whole by strptime's `format`, or nullopt.
std::optional<tm> date_parts(const std::string& text, const char* format) {
  tm parts{};
  const char* end = strptime(text.c_str(), format, &parts);
  if (!end || *end != '\0') return std::nullopt;
  return parts;
}

// An HTTP-date in any of its forms: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT", the one
// senders must use), the obsolete RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime
// ("Sun Nov  6 08:49:37 1994"). An RFC 850 year that would lie more than 50 years after `now`
// is taken in the century before, as RFC 9110 asks.
std::optional<std::chrono::system_clock::time_point> http_date(
    std::string_view text, std::chrono::system_clock::time_point now) {
  const std::string copy(text);
  std::optional<tm> parts = date_parts(copy, "%a, %d %b %Y %H:%M:%S GMT");
  if (!parts) parts = date_parts(copy, "%a %b %d %H:%M:%S %Y");
  if (!parts) {
    parts = date_parts(copy, "%A, %d-%b-%y %H:%M:%S GMT");
    if (!parts) return std::nullopt;
    const time_t now_seconds = std::chrono::system_clock::to_time_t(now);
    tm now_parts{};
    gmtime_r(&now_seconds, &now_parts);
    parts->tm_year = now_parts.tm_year - now_parts.tm_year % 100 + parts->tm_year % 100;
    if (parts->tm_year > now_parts.tm_year + 50) parts->tm_year -= 100;
  }
  return std::chrono::system_clock::from_time_t(timegm(&*parts));
}

// True when queries waited for the layer's thread and did not get it, and none has had it since:
// the queries after them do not wait in turn.
std::atomic<bool> g_waiting_fails{false};

// Sleeps for `delay`; false when `stop` was requested first.
bool sleep_for(std::chrono::milliseconds delay, const std::stop_token& stop) {
  std::mutex waiting;
  std::condition_variable_any woken;
  std::unique_lock lock(waiting);
  woken.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

// Runs the tries of ask_with_retry; the last answer as check_safe_url gave it.
CheckResult run_tries(const Attempt& attempt, long timeout_ms, const RetryPolicy& policy,
                      RateLimiter* rate, const std::stop_token& stop) {
  using Clock = std::chrono::steady_clock;
  CheckResult result;
  result.failure = CheckFailure::kCancelled;
  if (rate && !rate->wait_turn(stop)) return result;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const Clock::time_point retries_end =
      policy.max_time_ms && *policy.max_time_ms > 0
          ? Clock::now() + std::chrono::milliseconds(*policy.max_time_ms)
          : Clock::time_point::max();
  int no_thread_tries = 0;
  for (int tries = 0;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    result = attempt(std::max(1L, static_cast<long>(left)), stop);
    if (result.failure == CheckFailure::kNoThread) {
      // Nothing was sent: asked again once the layer tries its thread again, whatever --retry,
      // unless waiting has not helped since a query last had its thread.
      if (g_waiting_fails || ++no_thread_tries > kNoThreadTries ||
          Clock::now() + kNoThreadWait >= deadline) {
        if (no_thread_tries > 0) g_waiting_fails = true;
        return result;
      }
      if (!sleep_for(kNoThreadWait, stop)) return result;
      continue;
    }
    g_waiting_fails = false;
    if (tries++ == policy.retries || !is_transient(result, policy)) return result;
    const std::chrono::milliseconds delay =
        wait_before_retry(result, tries, policy, std::chrono::system_clock::now());
    const Clock::time_point retry_at = Clock::now() + delay;
    if (retry_at >= deadline || retry_at > retries_end) return result;
    if (!sleep_for(delay, stop)) return result;
    if (rate && !rate->wait_turn(stop)) return result;
    if (Clock::now() >= deadline) return result;
  }
}

}  // namespace

bool is_refusal(const CheckResult& result) {
  // A whole answer came back (no transport error), with one of curl's transient statuses.
  if (result.web_error != WebError::kNone) return false;
  switch (result.http_status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

bool is_transient(const CheckResult& result, const RetryPolicy& policy) {
  switch (result.failure) {
    case CheckFailure::kTimedOut:
    case CheckFailure::kNameNotResolved:
    case CheckFailure::kProxyNameNotResolved:
      return true;
    case CheckFailure::kCannotConnect:
    case CheckFailure::kProxyCannotConnect:
      return policy.connection_refused;
    default:
      return is_refusal(result);
  }
}

std::chrono::milliseconds wait_before_retry(const CheckResult& result, int retry,
                                            const RetryPolicy& policy,
                                            std::chrono::system_clock::time_point now) {
  if (const std::optional<std::chrono::milliseconds> asked = retry_delay(result, now)) {
    return *asked;
  }
  if (policy.delay_ms && *policy.delay_ms > 0) return std::chrono::milliseconds(*policy.delay_ms);
  // 1 s, 2 s, 4 s, ... as curl waits, at most its 10 minutes.
  constexpr long kMaxMs = 600000;
  long ms = 1000;
  for (int i = 1; i < retry && ms < kMaxMs; ++i) ms *= 2;
  return std::chrono::milliseconds(std::min(ms, kMaxMs));
}

std::optional<std::chrono::milliseconds> retry_delay(const CheckResult& result,
                                                     std::chrono::system_clock::time_point now) {
  if (!is_refusal(result) || result.retry_after.empty()) return std::nullopt;
  if (const std::optional<long long> seconds = delta_seconds(result.retry_after)) {
    return std::chrono::seconds(*seconds);
  }
  if (const auto date = http_date(result.retry_after, now)) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*date - now);
    return std::clamp(wait, std::chrono::milliseconds(0),
                      std::chrono::milliseconds(std::chrono::seconds(kMaxDelaySeconds)));
  }
  return std::nullopt;
}

CheckResult ask_with_retry(const Attempt& attempt, long timeout_ms, const RetryPolicy& policy,
                           RateLimiter* rate, const std::stop_token& stop) {
  CheckResult result = run_tries(attempt, timeout_ms, policy, rate, stop);
  if (policy.retries > 0 && is_refusal(result) && result.failure != CheckFailure::kHttpStatus) {
    // The service's "busy" is no word on the URL: told by its status, not shown as an answer.
    result.failure = CheckFailure::kHttpStatus;
    result.msg = Text();
    result.lossy = false;
  }
  return result;
}

}  // namespace safeurl::checker
