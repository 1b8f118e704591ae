#include "safeurl/checker/batch.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace safeurl::checker {
namespace {

struct Slot {
  BatchItem item;
  std::optional<CheckResult> result;
};

// The check of one item; what the check throws is its result's reason, so no worker thread
// ends with an exception.
CheckResult check_item(const CheckUrl& check, const BatchItem& item, std::stop_token stop) {
  if (!item.refused.empty()) return CheckResult{};
  try {
    return check(item.url, std::move(stop));
  } catch (const std::bad_alloc&) {
    CheckResult result;
    result.failure = CheckFailure::kOutOfMemory;
    return result;
  } catch (const std::exception&) {
    return CheckResult{};  // kFailed
  }
}

// The state the three kinds of thread share, under one mutex. slots holds the items read and
// not yet emitted, slots[0] being item number `emitted`; items below `dispatched` are being or
// have been checked. A stop request ends every wait.
class Batch {
 public:
  // What the source or the queue throws ends the input where it stands (the source tells its
  // own reason), so the reader thread never ends with an exception.
  void read_all(const UrlSource& next_url) noexcept {
    try {
      read_each(next_url);
    } catch (const std::exception&) {
      const std::lock_guard lock(mutex_);
      input_done_ = true;
      changed_.notify_all();
    }
  }

  void read_each(const UrlSource& next_url) {
    for (;;) {
      std::optional<BatchItem> item = next_url(stop_.get_token());
      std::unique_lock lock(mutex_);
      if (item) changed_.wait(lock, [&] { return slots_.size() < kMaxUnfinished || stopped(); });
      if (!item || stopped()) {
        input_done_ = true;
        changed_.notify_all();
        return;
      }
      slots_.push_back({std::move(*item), std::nullopt});
      changed_.notify_all();
    }
  }

  void work(const CheckUrl& check) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return dispatched_ < end() || input_done_ || stopped(); });
      if (stopped() || dispatched_ == end()) return;  // input done and every item taken
      check_next(lock, check);
    }
  }

  // Hands on each result in order; with `inline_check` (no worker runs) it also checks the next
  // item itself whenever the one in front is not done.
  void emit_all(const EmitResult& emit, const CheckUrl* inline_check) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] {
        return (!slots_.empty() && slots_.front().result) || (input_done_ && slots_.empty()) ||
               (inline_check && dispatched_ < end());
      });
      if (slots_.empty() || !slots_.front().result) {
        if (slots_.empty() && input_done_) return;
        check_next(lock, *inline_check);
        continue;
      }
      Slot slot = std::move(slots_.front());
      slots_.pop_front();
      ++emitted_;
      const BatchProgress progress{emitted_, end(), input_done_};
      changed_.notify_all();  // the reader may be waiting for room
      lock.unlock();
      const bool go_on = emit(slot.item, *slot.result, progress);
      lock.lock();
      if (!go_on) {
        stop_.request_stop();
        changed_.notify_all();
        return;
      }
    }
  }

 private:
  // Checks item number `dispatched` with the lock let go meanwhile.
  void check_next(std::unique_lock<std::mutex>& lock, const CheckUrl& check) {
    const std::size_t index = dispatched_++;
    const BatchItem item = slots_[index - emitted_].item;
    lock.unlock();
    CheckResult result = check_item(check, item, stop_.get_token());
    lock.lock();
    // The slot is still there: only a slot with its result is ever removed.
    slots_[index - emitted_].result = std::move(result);
    changed_.notify_all();
  }

  bool stopped() const { return stop_.stop_requested(); }
  std::size_t end() const { return emitted_ + slots_.size(); }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Slot> slots_;
  std::size_t emitted_ = 0;
  std::size_t dispatched_ = 0;
  bool input_done_ = false;
  std::stop_source stop_;
};

// One item after another on the calling thread; what the source throws ends the input, as on
// the reader thread.
void run_in_turn(const UrlSource& next_url, const CheckUrl& check, const EmitResult& emit) {
  std::stop_source stop;
  BatchProgress progress;
  for (;;) {
    std::optional<BatchItem> item;
    try {
      item = next_url(stop.get_token());
    } catch (const std::exception&) {
      return;
    }
    if (!item) return;
    ++progress.read;
    const CheckResult result = check_item(check, *item, stop.get_token());
    ++progress.done;
    if (!emit(*item, result, progress)) return;
  }
}

}  // namespace

void run_batch(int jobs, const UrlSource& next_url, const CheckUrl& check, const EmitResult& emit,
               const StartThread& start_thread) {
  const StartThread start =
      start_thread ? start_thread : [](std::function<void()> body) { return std::jthread(body); };
  Batch batch;
  // Declared after the batch, so they are joined before it goes.
  std::vector<std::jthread> threads;
  threads.reserve(static_cast<std::size_t>(jobs) + 1);
  try {
    threads.push_back(start([&] { batch.read_all(next_url); }));
  } catch (const std::system_error&) {
    run_in_turn(next_url, check, emit);
    return;
  }
  for (int i = 0; i < jobs; ++i) {
    try {
      threads.push_back(start([&] { batch.work(check); }));
    } catch (const std::system_error&) {
      break;  // fewer workers than asked for
    }
  }
  batch.emit_all(emit, threads.size() == 1 ? &check : nullptr);
}

}  // namespace safeurl::checker
