// Each URL of a batch asked once: a URL asked again gets the first answer (or waits for it while
// the first is still being asked), so a list with repeats costs the service one query each.
//
// Only the most recent kRememberedUrls distinct URLs are remembered, so that an endless input
// needs bounded memory; a repeat further back is asked again.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "safeurl/query/check.h"

namespace safeurl::checker {

inline constexpr std::size_t kRememberedUrls = 16384;

class AskOnce {
 public:
  using Ask = std::function<CheckResult(const std::string& url, std::stop_token stop)>;

  explicit AskOnce(Ask ask, std::size_t remembered = kRememberedUrls)
      : ask_(std::move(ask)), remembered_(remembered) {}

  // The answer for `url`: asked now, or the one already asked (or being asked). Thread-safe.
  CheckResult operator()(const std::string& url, std::stop_token stop);

 private:
  Ask ask_;
  std::size_t remembered_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_future<CheckResult>> answers_;
  std::deque<std::string> order_;  // the remembered URLs, oldest first
};

}  // namespace safeurl::checker
