#include "background_check.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stop_token>
#include <utility>

#include <QMetaObject>
#include <QObject>

#include "wipe.h"

namespace safeurl {
namespace {

std::atomic<int> abandoned_workers{0};

}  // namespace

// What the worker and the holder share. The worker posts a result only while `receiver` is set,
// and the holder clears it under the same lock before it goes, so nothing is ever posted to an
// object that is being destroyed.
struct BackgroundCheck::Shared {
  struct Job {
    CheckInput input;
    CheckOptions options;
    Done done;
    std::stop_source stop;

    Job() = default;
    Job(Job&&) = default;
    Job& operator=(Job&&) = default;
    ~Job() { wipe(input); }
  };

  Check check;

  std::mutex mutex;
  std::condition_variable wake;   // a job was queued, or the holder is going
  std::condition_variable ended;  // the worker has left its loop
  std::deque<Job> jobs;
  std::stop_source running;  // of the check that runs now
  QObject* receiver = nullptr;
  bool closing = false;
  bool finished = false;
  bool abandoned = false;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return closing || !jobs.empty(); });
      if (closing) break;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      running = job.stop;
      lock.unlock();
      const CheckResult result = check(job.input, job.options, job.stop.get_token());
      lock.lock();
      if (receiver != nullptr) {
        try {
          QMetaObject::invokeMethod(
              receiver, [done = std::move(job.done), result] { done(result); },
              Qt::QueuedConnection);
        } catch (const std::exception&) {
          // Out of memory for the hand-over: the result is lost, the process goes on.
        }
      }
    }
    finished = true;
    if (abandoned) --abandoned_workers;
    ended.notify_all();
  }
};

BackgroundCheck::BackgroundCheck(QObject* receiver, Check check)
    : shared_(std::make_shared<Shared>()) {
  shared_->receiver = receiver;
  shared_->check = std::move(check);
  thread_ = std::thread([shared = shared_] { shared->run(); });
}

BackgroundCheck::~BackgroundCheck() {
  std::unique_lock lock(shared_->mutex);
  shared_->running.request_stop();
  shared_->jobs.clear();
  shared_->receiver = nullptr;
  shared_->closing = true;
  shared_->wake.notify_all();
  const bool finished = shared_->ended.wait_for(lock, kGrace, [this] { return shared_->finished; });
  if (!finished) {
    shared_->abandoned = true;
    ++abandoned_workers;
  }
  lock.unlock();
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void BackgroundCheck::start(CheckInput input, CheckOptions options, Done done) {
  std::lock_guard lock(shared_->mutex);
  Shared::Job& job = shared_->jobs.emplace_back();
  job.input = std::move(input);
  wipe(input);
  job.options = std::move(options);
  job.done = std::move(done);
  shared_->wake.notify_one();
}

void BackgroundCheck::cancel() {
  std::lock_guard lock(shared_->mutex);
  shared_->running.request_stop();
  for (Shared::Job& job : shared_->jobs) job.stop.request_stop();
}

int BackgroundCheck::abandoned() { return abandoned_workers.load(); }

}  // namespace safeurl
