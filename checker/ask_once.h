// Each URL of a batch asked once: a URL asked again gets the first answer (or waits for it while
// the first is still being asked), so a list with repeats costs the service one query each. A URL
// that differs from another only in the letter case of its scheme or host is the same URL, as
// RFC 3986 has it, and is a repeat too.
//
// Only the most recent kRememberedUrls distinct URLs are remembered, so that an endless input
// needs bounded memory; a repeat further back is asked again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "safeurl/query/check.h"

namespace safeurl::checker {

inline constexpr std::size_t kRememberedUrls = 16384;

// The form of `url` by which repeats are told: an http:// or https:// URL (as the layer's URL
// splitter reads one) with its scheme and host in lower case; any other text as it is. The
// user name, the path, the query and the fragment keep their letter case, which counts.
//   same_url_key("HTTP://WWW.Example.COM:8080/Path?Q") == "http://www.example.com:8080/Path?Q"
//   same_url_key("https://Ann@Host.Example/") == "https://Ann@host.example/"
//   same_url_key("Example.COM/Path") == "Example.COM/Path"   (no scheme: not such a URL)
std::string same_url_key(std::string_view url);

class AskOnce {
 public:
  using Ask = std::function<CheckResult(const std::string& url, std::stop_token stop)>;

  explicit AskOnce(Ask ask, std::size_t remembered = kRememberedUrls)
      : ask_(std::move(ask)), remembered_(remembered) {}

  // The answer for `url`: asked now, or the one already asked (or being asked) for the same URL.
  // Thread-safe. When memory runs out before the URL is asked (or found among those asked), its
  // result is CheckFailure::kNoMemoryToSend. What ask throws is passed on; those waiting for the
  // same answer then get CheckFailure::kOutOfMemory, and nothing is left broken.
  CheckResult operator()(const std::string& url, std::stop_token stop);

 private:
  // One answer, asked once and waited for by every repeat of its URL.
  struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    bool failed = false;  // no result came (the ask threw, or it could not be kept)
    CheckResult result;
  };

  Ask ask_;
  std::size_t remembered_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Answer>> answers_;
  // Both keyed by same_url_key.
  std::deque<std::string> order_;  // the remembered URLs, oldest first
};

}  // namespace safeurl::checker
