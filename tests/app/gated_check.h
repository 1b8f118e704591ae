// Checks a test gives the window through its check seam: one that ends at once with a given
// result, and one that runs until the test releases it or a stop is requested.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "safeurl/app/main_window.h"
#include "safeurl/app/qt_text.h"

namespace safeurl::testing_support {

// A result as a check gives it; `msg_utf8` is shown only for kNone and kNoMsg.
inline CheckResult ended(CheckFailure failure, int http_status = 0,
                         std::optional<CheckInputField> box = std::nullopt,
                         const char* msg_utf8 = "") {
  CheckResult result;
  result.failure = failure;
  result.http_status = http_status;
  result.unsendable = box;
  result.msg = from_qstring(QString::fromUtf8(msg_utf8));
  return result;
}

// A check that ends at once with `result`.
inline CheckFunction ending_with(const CheckResult& result) {
  return
      [result](const CheckInput&, const CheckOptions&, const std::stop_token&) { return result; };
}

// A check that runs until the test releases it or a stop is requested on its token, then ends
// with `result` (a success, so that a result shown after a cancel would be seen).
class GatedCheck {
 public:
  explicit GatedCheck(CheckResult result = ended(CheckFailure::kNone, 200, {}, "late"))
      : result_(std::move(result)) {}

  CheckFunction function() {
    return [this](const CheckInput& input, const CheckOptions&, const std::stop_token& stop) {
      std::unique_lock lock(mutex_);
      inputs_.push_back(input);
      changed_.notify_all();
      changed_.wait(lock, stop, [this] { return released_; });
      stopped_ = stop.stop_requested();
      ++returned_;
      changed_.notify_all();
      return result_;
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // True when `count` checks have started within `bound`.
  bool started(std::size_t count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return inputs_.size() >= count; });
  }
  // True when `count` checks have returned within `bound`.
  bool returned(int count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return returned_ >= count; });
  }
  bool stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }
  std::vector<CheckInput> inputs() {
    std::lock_guard lock(mutex_);
    return inputs_;
  }

 private:
  CheckResult result_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<CheckInput> inputs_;
  bool released_ = false;
  bool stopped_ = false;
  int returned_ = 0;
};

}  // namespace safeurl::testing_support
