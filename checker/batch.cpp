#include "safeurl/checker/batch.h"

#include <pthread.h>
#include <sys/mman.h>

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

constexpr const char* kNoMemory = "not enough memory";
constexpr const char* kSourceFailed = "the source failed";

struct Slot {
  BatchItem item;
  std::optional<CheckResult> result;
};

CheckResult failed_with(CheckFailure failure) {
  CheckResult result;
  result.failure = failure;
  return result;
}

// The check of one item; what the check throws is its result's reason, so no worker thread
// ends with an exception.
CheckResult check_item(const CheckUrl& check, const BatchItem& item, std::stop_token stop) {
  if (!item.refused.empty()) return CheckResult{};
  try {
    return check(item.url, std::move(stop));
  } catch (const std::bad_alloc&) {
    return failed_with(CheckFailure::kOutOfMemory);
  } catch (...) {
    return failed_with(CheckFailure::kFailed);
  }
}

// The reason an exception in flight gives for ending the input. Called inside a catch.
const char* input_error_of_current_exception() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  } catch (...) {
    return kSourceFailed;
  }
}

// What a started thread does, decided once every thread has been tried.
enum class Role { kWaiting, kReader, kWorker, kLetGo };

// The state the three kinds of thread share, under one mutex. slots holds the items read and
// not yet emitted, slots[0] being item number `emitted`; items below `dispatched` are being or
// have been checked. A stop request ends every wait. Each kind of thread waits on a condition of
// its own and is woken only by a change it waits for, so that a result or a read item does not
// wake every thread of the batch to take the mutex in turn.
class Batch {
 public:
  // The body of the started thread number `index`: it waits for its role, then plays it.
  void run_thread(std::size_t index, const UrlSource& next_url, const CheckUrl& check) noexcept {
    Role role = Role::kWaiting;
    {
      std::unique_lock lock(mutex_);
      for_workers_.wait(lock, [&] { return roles_given_; });
      if (index < threads_in_use_) role = index == 0 ? Role::kReader : Role::kWorker;
    }
    if (role == Role::kReader) read_all(next_url);
    if (role == Role::kWorker) work(check);
  }

  // Gives the started threads their roles: the first `in_use` of them run, the reader first.
  void give_roles(std::size_t in_use) {
    const std::lock_guard lock(mutex_);
    threads_in_use_ = in_use;
    roles_given_ = true;
    for_workers_.notify_all();
  }

  // Hands on each result in order; with `inline_check` (no worker runs) it also checks the next
  // item itself whenever the one in front is not done.
  void emit_all(const EmitResult& emit, const CheckUrl* inline_check) {
    std::unique_lock lock(mutex_);
    emitter_checks_ = inline_check != nullptr;
    for (;;) {
      for_emitter_.wait(lock, [&] {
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
      for_reader_.notify_one();  // the reader may be waiting for room
      lock.unlock();
      const bool go_on = emit(slot.item, *slot.result, progress);
      lock.lock();
      if (!go_on) {
        stop_.request_stop();
        for_reader_.notify_all();
        for_workers_.notify_all();
        return;
      }
    }
  }

  // Null, or why the input ended early (read once every thread is done).
  const char* input_error() const { return input_error_; }

 private:
  // What the source or the queue throws ends the input where it stands, with its reason, so the
  // reader thread never ends with an exception.
  void read_all(const UrlSource& next_url) noexcept {
    const char* error = nullptr;
    try {
      read_each(next_url);
    } catch (...) {
      error = input_error_of_current_exception();
    }
    const std::lock_guard lock(mutex_);
    if (error) input_error_ = error;
    input_done_ = true;
    for_workers_.notify_all();
    for_emitter_.notify_one();
  }

  void read_each(const UrlSource& next_url) {
    for (;;) {
      std::optional<BatchItem> item = next_url(stop_.get_token());
      std::unique_lock lock(mutex_);
      if (item) for_reader_.wait(lock, [&] { return slots_.size() < kMaxUnfinished || stopped(); });
      if (!item || stopped()) return;
      // A failed push_back leaves the slot as it was (it moves the slot only into room it has).
      Slot slot{std::move(*item), std::nullopt};
      try {
        slots_.push_back(std::move(slot));
      } catch (const std::bad_alloc&) {
        // The queue's next block: once every item before it is out, their memory is back.
        for_reader_.wait(lock, [&] { return slots_.empty() || stopped(); });
        if (stopped()) return;
        slots_.push_back(std::move(slot));
      }
      // One new item for one worker; the emitter waits for items only when it checks them.
      for_workers_.notify_one();
      if (emitter_checks_) for_emitter_.notify_one();
    }
  }

  void work(const CheckUrl& check) noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
      for_workers_.wait(lock, [&] { return dispatched_ < end() || input_done_ || stopped(); });
      if (stopped() || dispatched_ == end()) return;  // input done and every item taken
      check_next(lock, check);
    }
  }

  // Checks item number `dispatched` with the lock let go meanwhile. The item is read in place,
  // not copied: a deque's elements stay where they are while others are added at its back or
  // taken from its front, and only a slot with its result is ever taken.
  void check_next(std::unique_lock<std::mutex>& lock, const CheckUrl& check) noexcept {
    const std::size_t index = dispatched_++;
    const BatchItem& item = slots_[index - emitted_].item;
    lock.unlock();
    CheckResult result = check_item(check, item, stop_.get_token());
    lock.lock();
    slots_[index - emitted_].result = std::move(result);
    // Only the item in front lets the emitter go on; a later one waits there for its turn.
    if (index == emitted_) for_emitter_.notify_one();
  }

  bool stopped() const { return stop_.stop_requested(); }
  std::size_t end() const { return emitted_ + slots_.size(); }

  std::mutex mutex_;
  std::condition_variable for_reader_;   // room in the queue, or a stop
  std::condition_variable for_workers_;  // roles given, an item to check, the input's end, a stop
  std::condition_variable for_emitter_;  // the front's result, the input's end, an item to check
  std::deque<Slot> slots_;
  std::size_t emitted_ = 0;
  std::size_t dispatched_ = 0;
  bool input_done_ = false;
  bool roles_given_ = false;
  bool emitter_checks_ = false;  // the emitter checks items itself (no worker runs)
  std::size_t threads_in_use_ = 0;
  const char* input_error_ = nullptr;
  std::stop_source stop_;
};

// One item after another on the calling thread; what the source throws ends the input, with its
// reason.
const char* run_in_turn(const UrlSource& next_url, const CheckUrl& check, const EmitResult& emit) {
  std::stop_source stop;
  BatchProgress progress;
  for (;;) {
    std::optional<BatchItem> item;
    try {
      item = next_url(stop.get_token());
    } catch (...) {
      return input_error_of_current_exception();
    }
    if (!item) return nullptr;
    ++progress.read;
    const CheckResult result = check_item(check, *item, stop.get_token());
    ++progress.done;
    if (!emit(*item, result, progress)) return nullptr;
  }
}

// The default StartThread. A refusal for want of memory (the stack's address space) throws
// std::errc::not_enough_memory, told apart from a thread limit by trying to map a stack's worth.
std::jthread start_jthread(std::function<void()> body) {
  try {
    return std::jthread(std::move(body));
  } catch (const std::system_error& refused) {
    pthread_attr_t defaults;
    std::size_t stack_bytes = std::size_t{8} << 20;
    if (pthread_getattr_default_np(&defaults) == 0) {
      pthread_attr_getstacksize(&defaults, &stack_bytes);
      pthread_attr_destroy(&defaults);
    }
    void* probe = mmap(nullptr, stack_bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED)
      throw std::system_error(std::make_error_code(std::errc::not_enough_memory));
    munmap(probe, stack_bytes);
    throw;
  }
}

}  // namespace

BatchOutcome run_batch(int jobs, const UrlSource& next_url, const CheckUrl& check,
                       const EmitResult& emit, const StartThread& start_thread,
                       const FewerJobs& fewer_jobs) {
  const StartThread start = start_thread ? start_thread : start_jthread;
  // The reader, the workers, and one spare that is let go before the first check, so that a
  // thread the check itself needs still has room at a thread limit: its place, and the spare's
  // stack for its own.
  const auto wanted = static_cast<std::size_t>(jobs) + 2;
  Batch batch;
  // Declared after the batch, so they are joined before it goes.
  std::vector<std::jthread> threads;
  threads.reserve(wanted);
  bool short_of_memory = false;
  while (threads.size() < wanted) {
    try {
      const std::size_t index = threads.size();
      threads.push_back(
          start([&batch, &next_url, &check, index] { batch.run_thread(index, next_url, check); }));
    } catch (const std::system_error& refused) {
      short_of_memory = refused.code() == std::errc::not_enough_memory;
      break;
    } catch (const std::bad_alloc&) {  // no memory for the thread's body
      short_of_memory = true;
      break;
    }
  }
  // Short of memory, half of those started are let go, not only the spare: each check needs
  // room to run in.
  const std::size_t in_use = threads.empty()   ? 0
                             : short_of_memory ? threads.size() / 2
                                               : threads.size() - 1;
  BatchOutcome outcome;
  outcome.jobs = in_use <= 2 ? 1 : static_cast<int>(in_use - 1);
  if (outcome.jobs < jobs && fewer_jobs) {
    try {
      fewer_jobs(outcome.jobs, jobs);
    } catch (...) {  // a word to the user that could not be given does not stop the batch
    }
  }
  batch.give_roles(in_use);
  for (std::size_t i = in_use; i < threads.size(); ++i) threads[i].join();
  if (in_use == 0) {
    outcome.input_error = run_in_turn(next_url, check, emit);
    return outcome;
  }
  batch.emit_all(emit, in_use == 1 ? &check : nullptr);
  for (std::jthread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  outcome.input_error = batch.input_error();
  return outcome;
}

}  // namespace safeurl::checker
