#include "safeurl/checker/batch.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace safeurl::checker {
namespace {

struct Slot {
  std::string url;
  std::optional<CheckResult> result;
};

// The state the three kinds of thread share, under one mutex. slots holds the URLs read and not
// yet emitted, slots[0] being item number `emitted`; items below `dispatched` have a worker.
class Batch {
 public:
  void read_all(const UrlSource& next_url) {
    for (;;) {
      std::optional<std::string> url = next_url();
      std::unique_lock lock(mutex_);
      if (!url) {
        input_done_ = true;
        changed_.notify_all();
        return;
      }
      changed_.wait(lock, [&] { return slots_.size() < kMaxUnfinished; });
      slots_.push_back({std::move(*url), std::nullopt});
      changed_.notify_all();
    }
  }

  void work(const CheckUrl& check) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return dispatched_ < end() || input_done_; });
      if (dispatched_ == end()) return;  // input done and every item taken
      const std::size_t index = dispatched_++;
      const std::string url = slots_[index - emitted_].url;
      lock.unlock();
      CheckResult result = check(url);
      lock.lock();
      // The slot is still there: only a slot with its result is ever removed.
      slots_[index - emitted_].result = std::move(result);
      changed_.notify_all();
    }
  }

  void emit_all(const EmitResult& emit) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] {
        return (!slots_.empty() && slots_.front().result) || (input_done_ && slots_.empty());
      });
      if (slots_.empty()) return;
      Slot slot = std::move(slots_.front());
      slots_.pop_front();
      ++emitted_;
      const BatchProgress progress{emitted_, end(), input_done_};
      changed_.notify_all();  // the reader may be waiting for room
      lock.unlock();
      emit(slot.url, *slot.result, progress);
      lock.lock();
    }
  }

 private:
  std::size_t end() const { return emitted_ + slots_.size(); }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Slot> slots_;
  std::size_t emitted_ = 0;
  std::size_t dispatched_ = 0;
  bool input_done_ = false;
};

}  // namespace

void run_batch(int jobs, const UrlSource& next_url, const CheckUrl& check, const EmitResult& emit) {
  Batch batch;
  std::vector<std::jthread> threads;
  threads.emplace_back([&] { batch.read_all(next_url); });
  for (int i = 0; i < jobs; ++i) threads.emplace_back([&] { batch.work(check); });
  batch.emit_all(emit);
}

}  // namespace safeurl::checker
