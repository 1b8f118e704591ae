#include "ask_once.h"

#include <algorithm>
#include <new>
#include <utility>

#include "safeurl/platform/encoding/ascii.h"
#include "safeurl/platform/wininet/url_split.h"

namespace safeurl::checker {

std::string same_url_key(std::string_view url) {
  std::string key(url);
  if (!platform::wininet::split_url(url)) return key;
  // The splitter has found "scheme://authority" with a host: the authority runs to the first
  // "/", "?" or "#", and a user name ends at its last "@".
  const std::size_t authority = key.find("://") + 3;
  const std::size_t end = std::min(key.find_first_of("/?#", authority), key.size());
  const std::size_t at = key.rfind('@', end - 1);
  const std::size_t host = at != std::string::npos && at >= authority ? at + 1 : authority;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i < authority || (i >= host && i < end)) key[i] = platform::encoding::ascii_lower(key[i]);
  }
  return key;
}

CheckResult AskOnce::operator()(const std::string& url, std::stop_token stop) {
  std::shared_ptr<Answer> answer;
  bool asks = false;
  try {
    std::string key = same_url_key(url);
    const std::lock_guard lock(mutex_);
    if (const auto found = answers_.find(key); found != answers_.end()) {
      answer = found->second;
    } else {
      answer = std::make_shared<Answer>();
      const auto placed = answers_.emplace(key, answer).first;
      try {
        order_.push_back(std::move(key));
      } catch (...) {
        answers_.erase(placed);  // no answer is remembered that no one will give
        throw;
      }
      asks = true;
      if (order_.size() > remembered_) {
        // A caller still waiting on the forgotten answer keeps its own reference to it.
        answers_.erase(order_.front());
        order_.pop_front();
      }
    }
  } catch (const std::bad_alloc&) {
    CheckResult unsent;  // nothing was asked for this URL yet
    unsent.failure = CheckFailure::kNoMemoryToSend;
    return unsent;
  }
  if (!asks) {
    std::unique_lock lock(answer->mutex);
    answer->ready.wait(lock, [&] { return answer->done; });
    if (!answer->failed) return answer->result;
    CheckResult no_answer;
    no_answer.failure = CheckFailure::kOutOfMemory;
    return no_answer;
  }
  // Whatever happens from here, the waiters are let go: failed unless a result was kept. Nothing
  // on that path allocates.
  const auto finish = [&answer](bool failed) noexcept {
    const std::lock_guard lock(answer->mutex);
    answer->done = true;
    answer->failed = failed;
    answer->ready.notify_all();
  };
  try {
    CheckResult result = ask_(url, std::move(stop));
    answer->result = result;  // the waiters' copy, made before they may read it
    finish(false);
    return result;
  } catch (...) {
    finish(true);
    throw;
  }
}

}  // namespace safeurl::checker
