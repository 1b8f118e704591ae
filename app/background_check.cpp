#include "safeurl/app/background_check.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace safeurl {
namespace {

std::atomic<int> abandoned_checks{0};

}  // namespace

// What the worker and the holder share. The worker posts its result only while `receiver` is
// set, and the holder clears it under the same lock before it goes, so nothing is ever posted
// to an object that is being destroyed.
struct BackgroundCheck::Shared {
  std::mutex mutex;
  std::condition_variable ended;
  QObject* receiver = nullptr;
  Done done;
  bool finished = false;
  bool abandoned = false;
};

BackgroundCheck::BackgroundCheck(QObject* receiver, CheckInput input, CheckOptions options,
                                 Done done)
    : shared_(std::make_shared<Shared>()) {
  shared_->receiver = receiver;
  shared_->done = std::move(done);
  thread_ = std::thread([shared = shared_, input = std::move(input), options = std::move(options),
                         token = stop_.get_token()] {
    const CheckResult result = check_safe_url(input, options, token);
    std::lock_guard lock(shared->mutex);
    shared->finished = true;
    if (shared->receiver != nullptr) {
      try {
        QMetaObject::invokeMethod(
            shared->receiver, [done = shared->done, result] { done(result); },
            Qt::QueuedConnection);
      } catch (const std::exception&) {
        // Out of memory for the hand-over: the result is lost, the process goes on.
      }
    }
    if (shared->abandoned) --abandoned_checks;
    shared->ended.notify_all();
  });
}

BackgroundCheck::~BackgroundCheck() {
  stop_.request_stop();
  std::unique_lock lock(shared_->mutex);
  shared_->receiver = nullptr;
  const bool finished = shared_->ended.wait_for(lock, kGrace, [this] { return shared_->finished; });
  if (!finished) {
    shared_->abandoned = true;
    ++abandoned_checks;
  }
  lock.unlock();
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void BackgroundCheck::cancel() { stop_.request_stop(); }

int BackgroundCheck::abandoned() { return abandoned_checks.load(); }

}  // namespace safeurl
