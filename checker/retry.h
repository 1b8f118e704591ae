// When a query is asked again, as curl's --retry reads it: after a transient failure (a time-out,
// a host name not found, an answer of 408, 429, 500, 502, 503 or 504 whatever its body, and with
// --retry-connrefused a connection that cannot be made), with a delay that starts at 1 s and
// doubles (--retry-delay fixes it), unless the answer's Retry-After, delta-seconds or an
// HTTP-date in any of its three forms, names another.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "safeurl/query/check.h"

namespace safeurl::checker {

// True when `result` is a whole answer of 408, 429, 500, 502, 503 or 504, whatever its body: a
// JSON body is then the service saying it is busy or broken, not its word on the URL.
bool is_refusal(const CheckResult& result);

// What --retry and its companions ask for.
struct RetryPolicy {
  int retries = 0;                    // --retry
  bool connection_refused = false;    // --retry-connrefused
  std::optional<long> delay_ms{};     // --retry-delay; not given (or 0): 1 s, doubling
  std::optional<long> max_time_ms{};  // --retry-max-time; not given (or 0): no limit
};

// True when `result` is a failure --retry asks again after (see the top of this file).
bool is_transient(const CheckResult& result, const RetryPolicy& policy);

// The wait before retry number `retry` (1 for the first) after `result`: the Retry-After of a
// refusal when it has one, else policy.delay_ms, else 1 s doubling with each retry, at most 10
// minutes.
//   retry 1 -> 1000 ms; retry 3 -> 4000 ms; with delay_ms 250, retry 3 -> 250 ms
//   a 503 with Retry-After "2", retry 3 -> 2000 ms
std::chrono::milliseconds wait_before_retry(const CheckResult& result, int retry,
                                            const RetryPolicy& policy,
                                            std::chrono::system_clock::time_point now);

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

// Runs `attempt`, and again after each transient failure (is_transient), at most
// policy.retries more times, each after wait_before_retry. The whole, waits included, stays
// within `timeout_ms`, and no retry starts later than policy.max_time_ms after the first try: a
// retry whose wait would end past either is not made, and the last result is the result. With
// retries above 0 a refusal that ends the tries is a failure, kHttpStatus, whatever its body;
// with 0 the answer is as check_safe_url gives it (a JSON body is shown, as the window shows
// it). With `rate`, each try first waits its turn; the time-out starts after the first turn. A
// stop request ends a wait with the result before it (kCancelled before any).
CheckResult ask_with_retry(const Attempt& attempt, long timeout_ms, const RetryPolicy& policy,
                           RateLimiter* rate, const std::stop_token& stop);

}  // namespace safeurl::checker
