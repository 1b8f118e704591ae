#include "background_check.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include <QMetaObject>
#include <QObject>

namespace safeurl {
namespace {

std::atomic<int> abandoned_workers{0};

}  // namespace

// What the worker and the holder share, all of it under `mutex`. A finished check's result waits
// in `ready` until the port, on the receiver's thread, takes it; the worker only asks Qt, by
// name, to call the port. So nothing of ours crosses between the threads except under the
// mutex (which also lets ThreadSanitizer see every hand-over), and a holder that is gone (its
// port destroyed, `port` cleared) is never called.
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
  struct Ready {
    Done done;
    CheckResult result;
  };

  Check check;

  std::mutex mutex;
  std::condition_variable wake;   // a job was queued, or the holder is going
  std::condition_variable ended;  // the worker has left its loop
  std::deque<Job> jobs;
  std::vector<Ready> ready;
  std::stop_source running;  // of the check that runs now
  QObject* port = nullptr;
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
      CheckResult result = check(job.input, job.options, job.stop.get_token());
      lock.lock();
      if (port == nullptr) continue;
      try {
        ready.push_back(Ready{std::move(job.done), std::move(result)});
        QMetaObject::invokeMethod(port, "deliver", Qt::QueuedConnection);
      } catch (const std::exception&) {
        // Out of memory for the hand-over: the result is lost, the process goes on.
      }
    }
    finished = true;
    if (abandoned) --abandoned_workers;
    ended.notify_all();
  }

  // On the receiver's thread: calls `done` of every waiting result.
  void deliver() {
    std::vector<Ready> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(ready);
    }
    for (Ready& r : taken) r.done(r.result);
  }
};

// Lives on the receiver's thread; Qt calls its deliver() there, by name, for the worker.
class ResultPort : public QObject {
  Q_OBJECT

 public:
  explicit ResultPort(std::function<void()> deliver) : deliver_(std::move(deliver)) {}

 public slots:
  void deliver() { deliver_(); }

 private:
  std::function<void()> deliver_;
};

BackgroundCheck::BackgroundCheck(QObject* receiver, Check check)
    : shared_(std::make_shared<Shared>()),
      port_(std::make_unique<ResultPort>([shared = shared_.get()] { shared->deliver(); })) {
  port_->moveToThread(receiver->thread());
  shared_->port = port_.get();
  shared_->check = std::move(check);
  thread_ = std::thread([shared = shared_] { shared->run(); });
}

BackgroundCheck::~BackgroundCheck() {
  std::unique_lock lock(shared_->mutex);
  shared_->running.request_stop();
  shared_->jobs.clear();
  shared_->ready.clear();
  shared_->port = nullptr;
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

#include "background_check.moc"
