#include "heap_reserve.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform::script {
namespace {

class HeapReserve {
 public:
  // Makes heaps ahead for `limit` from now on, without taking one.
  void prepare(std::size_t limit) { ready_heap(limit, false); }

  std::unique_ptr<EngineHeap> take(std::size_t limit) {
    std::unique_ptr<EngineHeap> heap = ready_heap(limit, true);
    return heap ? std::move(heap) : EngineHeap::make(limit);
  }

 private:
  static constexpr std::size_t kKept = 2;  // the engines one query starts

  // Switches the reserve to `limit` (dropping heaps made for another), takes a ready heap when
  // `take` and there is one, and wakes the helper to make up the reserve.
  std::unique_ptr<EngineHeap> ready_heap(std::size_t limit, bool take) {
    std::unique_ptr<EngineHeap> heap;
    std::vector<std::unique_ptr<EngineHeap>> stale;  // freed outside the lock
    {
      std::lock_guard lock(mutex_);
      if (limit != limit_) {
        stale.swap(ready_);
        limit_ = limit;
      } else if (take && !ready_.empty()) {
        heap = std::move(ready_.back());
        ready_.pop_back();
      }
      failed_ = false;
      start_helper();
    }
    wake_.notify_one();
    return heap;
  }

  // With the lock held. Without a helper (none could be started) every heap is made on the spot.
  void start_helper() {
    if (started_) return;
    started_ = true;
    try {
      helper_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: every take makes its heap itself.
    }
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !failed_ && ready_.size() < kKept; });
      const std::size_t limit = limit_;
      lock.unlock();
      std::unique_ptr<EngineHeap> heap = EngineHeap::make(limit);
      lock.lock();
      if (!heap) {
        failed_ = true;  // no retry until the next take
      } else if (limit == limit_) {
        ready_.push_back(std::move(heap));
      } else {
        lock.unlock();
        heap.reset();  // made for a limit no longer asked for
        lock.lock();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::unique_ptr<EngineHeap>> ready_;
  std::size_t limit_ = 0;
  bool failed_ = false;
  bool started_ = false;
  std::thread helper_;
};

// Never destroyed: an engine may still be started while the process exits, and the helper
// thread waits for work until then.
HeapReserve& reserve() {
  static HeapReserve* const instance = new HeapReserve;
  return *instance;
}

}  // namespace

std::unique_ptr<EngineHeap> take_fresh_heap(std::size_t limit) { return reserve().take(limit); }

void prepare_fresh_heaps(std::size_t limit) { reserve().prepare(limit); }

}  // namespace platform::script
