#include "platform/script/heap_reserve.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::script {

namespace {

// Every engine call runs protected, so this is unreachable; should it ever be reached the heap
// is in an undefined state and the only safe course is to stop.
[[noreturn]] void on_fatal(void*, const char* msg) {
  std::fprintf(stderr, "script engine: fatal error: %s\n", msg ? msg : "");
  std::abort();
}

class HeapReserve {
 public:
  HeapReserve() = default;
  HeapReserve(const HeapReserve&) = delete;
  HeapReserve& operator=(const HeapReserve&) = delete;
  ~HeapReserve() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (helper_.joinable()) helper_.join();
  }

  std::unique_ptr<EngineHeap> take(std::size_t limit) {
    std::unique_ptr<EngineHeap> heap;
    std::vector<std::unique_ptr<EngineHeap>> stale;
    {
      std::lock_guard lock(mutex_);
      if (limit != limit_) {
        stale.swap(ready_);
        limit_ = limit;
      } else if (!ready_.empty()) {
        heap = std::move(ready_.back());
        ready_.pop_back();
      }
      failed_ = false;
      start_helper();
    }
    wake_.notify_one();
    if (!heap) heap = EngineHeap::make(limit);
    return heap;
  }

 private:
  static constexpr std::size_t kKept = 2;  // the engines one query starts

  // With the lock held. Without a helper (none could be started) every heap is made on the spot.
  void start_helper() {
    if (started_) return;
    started_ = true;
    try {
      helper_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: takes make their heaps themselves.
    }
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || (!failed_ && ready_.size() < kKept); });
      if (stop_) return;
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
  bool stop_ = false;
  bool started_ = false;
  std::thread helper_;
};

HeapReserve& reserve() {
  static HeapReserve instance;
  return instance;
}

}  // namespace

std::unique_ptr<EngineHeap> EngineHeap::make(std::size_t limit) {
  auto heap = std::make_unique<EngineHeap>(limit);
  heap->ctx = duk_create_heap(HeapMemory::allocate_callback, HeapMemory::reallocate_callback,
                              HeapMemory::release_callback, &heap->memory, on_fatal);
  if (heap->ctx == nullptr) return nullptr;
  // A new heap collects its garbage at its first allocation (its collection schedule starts
  // once it is built); collecting now does that work while the heap is made, which is ahead of
  // need for heaps from the helper, and leaves the heap's schedule as that collection would.
  duk_gc(heap->ctx, 0);
  return heap;
}

std::unique_ptr<EngineHeap> take_fresh_heap(std::size_t limit) { return reserve().take(limit); }

}  // namespace platform::script
