// When an answer asks to be asked again: with --retry, a 429 or 503 status, whatever its body,
// with a Retry-After header of delta-seconds or an HTTP-date in any of its three forms.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "safeurl/query/check.h"

namespace safeurl::checker {

// True when `result` is an answer of 429 or 503, whatever its body: a JSON body is the service
// saying it is busy, not its word on the URL.
bool is_refusal(const CheckResult& result);

// How long the refusal `result` asks the caller to wait before asking again, or nullopt when it
// does not ask (not a refusal, no Retry-After or one that cannot be read). Retry-After is
// delta-seconds or an HTTP-date as RFC 9110 has a recipient accept it: IMF-fixdate, RFC 850
// (a two-digit year more than 50 years ahead of `now` is of the century before) or asctime. A
// date in the past gives 0.
//   status 503, Retry-After "2"                                  -> 2000 ms
//   status 429, "Wed, 21 Oct 2026 07:28:00 GMT", `now` 07:27:59  -> 1000 ms
//   status 429, "Wednesday, 21-Oct-26 07:28:00 GMT", same `now`  -> 1000 ms
//   status 429, "Wed Oct 21 07:28:00 2026", same `now`           -> 1000 ms
//   status 500, Retry-After "2"                                  -> nullopt
std::optional<std::chrono::milliseconds> retry_delay(const CheckResult& result,
                                                     std::chrono::system_clock::time_point now);

}  // namespace safeurl::checker

#include <functional>
#include <stop_token>

#include "rate_limit.h"

namespace safeurl::checker {

// A try that could not start the thread the query needs (CheckFailure::kNoThread: nothing was
// sent) is made again after this wait, the time the HTTP layer lets pass before it tries to
// start its thread again, at most kNoThreadTries more times and outside the count of --retry;
// once such waits have not helped, later queries do not wait until one has its thread again.
inline constexpr std::chrono::milliseconds kNoThreadWait{1100};
inline constexpr int kNoThreadTries = 3;

// One try at a query, with `budget_ms` left of the query's time.
using Attempt = std::function<CheckResult(long budget_ms, std::stop_token stop)>;

// Runs `attempt`, and again after each answer that asks for it (retry_delay), at most `retries`
// more times. The whole, waits included, stays within `timeout_ms`: a retry whose wait would end
// past it is not made, and the last answer is the result. With `retries` above 0 a refusal that
// ends the tries is a failure, kHttpStatus, whatever its body; with 0 the answer is as
// check_safe_url gives it (a JSON body is shown, as the window shows it). With `rate`, each try
// first waits its turn; the time-out starts after the first turn. A stop request ends a wait with
// the answer before it (kCancelled before any).
CheckResult ask_with_retry(const Attempt& attempt, long timeout_ms, int retries, RateLimiter* rate,
                           const std::stop_token& stop);

}  // namespace safeurl::checker
