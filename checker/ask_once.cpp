#include "ask_once.h"

#include <utility>

namespace safeurl::checker {

CheckResult AskOnce::operator()(const std::string& url, std::stop_token stop) {
  std::promise<CheckResult> promise;
  std::shared_future<CheckResult> known;
  {
    const std::lock_guard lock(mutex_);
    if (const auto found = answers_.find(url); found != answers_.end()) {
      known = found->second;
    } else {
      answers_.emplace(url, promise.get_future().share());
      order_.push_back(url);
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
