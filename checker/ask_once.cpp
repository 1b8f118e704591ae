#include "ask_once.h"

#include <algorithm>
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
  std::promise<CheckResult> promise;
  std::shared_future<CheckResult> known;
  {
    std::string key = same_url_key(url);
    const std::lock_guard lock(mutex_);
    if (const auto found = answers_.find(key); found != answers_.end()) {
      known = found->second;
    } else {
      answers_.emplace(key, promise.get_future().share());
      order_.push_back(std::move(key));
      if (order_.size() > remembered_) {
        // A caller still waiting on the forgotten answer keeps its own copy of the future.
        answers_.erase(order_.front());
        order_.pop_front();
      }
    }
  }
  if (known.valid()) return known.get();
  CheckResult result;
  try {
    result = ask_(url, std::move(stop));
  } catch (...) {
    promise.set_exception(std::current_exception());
    throw;
  }
  promise.set_value(result);
  return result;
}

}  // namespace safeurl::checker
