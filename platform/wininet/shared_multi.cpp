#include "shared_multi.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "curl_handles.h"

namespace platform::wininet {
namespace {

enum Op : unsigned { kAttach = 1, kResume = 2, kDetach = 4 };

// Connections the cache keeps at most, across every origin.
constexpr long kMaxCachedConnections = 64;
// The longest a driving thread waits on the sockets before it looks at its conditions again.
constexpr long kMaxWaitMs = 1000;
// The pause after the multi handle failed to wait, so that a failing wait never spins.
constexpr std::chrono::milliseconds kFailedWaitPause{10};
// The pause before closing idle connections is tried again when no fresh multi handle could be
// made for it.
constexpr std::chrono::seconds kIdleCloseRetry{1};

MultiHandle make_multi() {
  MultiHandle multi(curl_multi_init());
  if (multi &&
      curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kMaxCachedConnections) != CURLM_OK)
    multi.reset();
  return multi;
}

// How a failure of the multi handle reads to a transfer it ends.
CURLcode transfer_result_of(CURLMcode code) {
  return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
}

// libcurl leaves pieces of the request it sent (a posted form with its password) in stack
// frames that have returned. Called where a thread lets go of the multi handle, no deeper in its
// stack than where it drove it, this zeroes the stack those frames used.
[[gnu::noinline]] void wipe_stack_below() {
  char frames[16 << 10];
  explicit_bzero(frames, sizeof frames);
}

}  // namespace

struct SharedMulti::State {
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::max();

  std::mutex queue_lock;
  Attachment* queued = nullptr;  // a list through next_queued_, under queue_lock
  // Replaced only by the driving thread, under queue_lock, so that a poster's wake-up never
  // meets a multi handle being cleaned up. Before the driver runs, under start_lock.
  MultiHandle multi;

  std::atomic<long long> idle_close_ms{std::chrono::milliseconds(kIdleClose).count()};

  // Who drives. The flag is taken without waiting (try_take) and orders everything below that
  // only its holder touches; `waiters` counts the threads inside a Wait that do not hold it.
  std::atomic<bool> driven{false};
  std::atomic<int> waiters{0};
  std::atomic<bool> driver_drives{false};      // the driver thread holds the flag
  std::atomic<bool> driver_wants_turn{false};  // it found the flag taken: the holder hands over

  // The driver thread's sleep: until a hand-over, or until idle_at.
  std::mutex sleep_lock;
  std::condition_variable sleep_changed;
  bool wanted = false;  // under sleep_lock
  // When the cached connections will have been idle for the idle time (steady clock ticks);
  // kNever when there are none. Published by the holder of the flag as it lets go.
  std::atomic<Clock::rep> idle_at{kNever};

  // Starting the driver's thread.
  std::atomic<bool> running{false};
  std::mutex start_lock;
  bool start_failed = false;       // under start_lock
  Clock::time_point last_start{};  // under start_lock
  std::atomic<bool> fail_starts{false};
  std::atomic<int> start_attempts{0};

  // The holder of the flag only, as is what follows.
  std::vector<std::shared_ptr<Attachment>> attached;
  int secret_senders = 0;    // attached transfers whose sends_secret()
  bool stack_dirty = false;  // libcurl ran such a transfer on this holder's stack
  Clock::time_point idle_since = Clock::now();
  bool has_connections = false;

  std::chrono::milliseconds idle() const { return std::chrono::milliseconds(idle_close_ms.load()); }

  bool try_take() {
    bool expected = false;
    return driven.compare_exchange_strong(expected, true);
  }

  // Gives the flag up. Whoever drove last publishes when the connections turn idle; and when
  // others wait, work is queued, or the driver thread wants a turn, the driver thread takes over.
  void let_go() {
    if (stack_dirty) {
      stack_dirty = false;
      wipe_stack_below();
    }
    const Clock::rep at =
        has_connections ? (idle_since + idle()).time_since_epoch().count() : kNever;
    const bool first_connections = idle_at.exchange(at) == kNever && at != kNever;
    driven.store(false);
    if (first_connections || driver_wants_turn.load() || waiters.load() > 0 || has_queued())
      hand_over();
  }

  bool has_queued() {
    std::lock_guard guard(queue_lock);
    return queued != nullptr;
  }

  void hand_over() {
    {
      std::lock_guard guard(sleep_lock);
      wanted = true;
    }
    sleep_changed.notify_one();
  }

  // Makes the thread waiting in poll() return; one that polls later returns at once.
  void wake() {
    std::lock_guard guard(queue_lock);
    // A wake-up that fails leaves the poller to its own bound, within kMaxWaitMs.
    if (multi) static_cast<void>(curl_multi_wakeup(multi.get()));
  }

  // The driver thread's loop: asleep until a hand-over or the idle time; then it drives for as
  // long as any thread waits or work is queued, and closes the connections once they are idle.
  [[noreturn]] void drive_in_background() {
    for (;;) {
      sleep_until_wanted();
      driver_wants_turn.store(true);
      if (!try_take()) continue;  // the holder hands over as it lets go
      driver_wants_turn.store(false);
      driver_drives.store(true);
      for (;;) {
        round();
        if (waiters.load() == 0 && !has_queued()) break;
        poll(kMaxWaitMs);
      }
      close_if_idle();
      driver_drives.store(false);
      let_go();
    }
  }

  void sleep_until_wanted() {
    std::unique_lock lock(sleep_lock);
    for (;;) {
      if (wanted) {
        wanted = false;
        return;
      }
      const Clock::rep at = idle_at.load();
      // A turn already asked for comes with a hand-over; the idle time is looked at then.
      if (at == kNever || driver_wants_turn.load()) {
        sleep_changed.wait(lock);
        continue;
      }
      const Clock::time_point when{Clock::duration(at)};
      if (Clock::now() >= when) return;
      sleep_changed.wait_until(lock, when);
    }
  }

  // Takes what was posted, lets libcurl work and hands out what finished.
  void round() {
    apply_posted(take_posted());
    perform();
    hand_out_finished();
  }

  // Moves the queue off into the list through next_taken_, oldest post first (the queue is
  // newest first; oldest first, a detach never precedes its attach). Allocates nothing.
  Attachment* take_posted() {
    std::lock_guard guard(queue_lock);
    Attachment* oldest_first = nullptr;
    for (Attachment* a = queued; a != nullptr;) {
      Attachment* next = a->next_queued_;
      a->taken_self_ = std::move(a->queued_self_);
      a->taken_ops_ = std::exchange(a->queued_ops_, 0U);
      a->next_queued_ = nullptr;
      a->next_taken_ = oldest_first;
      oldest_first = a;
      a = next;
    }
    queued = nullptr;
    return oldest_first;
  }

  void apply_posted(Attachment* taken) {
    while (taken != nullptr) {
      Attachment& a = *taken;
      taken = std::exchange(a.next_taken_, nullptr);
      // Holds the attachment until its posts are applied; may be the last reference.
      const std::shared_ptr<Attachment> self = std::move(a.taken_self_);
      const unsigned ops = a.taken_ops_;
      if ((ops & kAttach) != 0 && (ops & kDetach) == 0 && !a.attached_) add(self);
      if ((ops & kResume) != 0 && a.attached_) curl_easy_pause(a.easy(), CURLPAUSE_CONT);
      if ((ops & kDetach) != 0 && a.attached_) remove(a);
    }
  }

  void add(const std::shared_ptr<Attachment>& attachment) {
    // Room for it first, so that a transfer libcurl runs is always in the list.
    if (attached.size() == attached.capacity()) {
      try {
        attached.reserve(std::max<std::size_t>(8, attached.capacity() * 2));
      } catch (const std::bad_alloc&) {
        attachment->finished(CURLE_OUT_OF_MEMORY);
        return;
      }
    }
    const CURLMcode code = curl_multi_add_handle(multi.get(), attachment->easy());
    if (code != CURLM_OK) {
      attachment->finished(transfer_result_of(code));
      return;
    }
    attachment->attached_ = true;
    attached.push_back(attachment);
    if (attachment->sends_secret()) ++secret_senders;
    has_connections = true;
  }

  void remove(Attachment& a) {
    // Removing fails only for a handle that is not in the multi handle; it is gone either way.
    static_cast<void>(curl_multi_remove_handle(multi.get(), a.easy()));
    a.attached_ = false;
    if (a.sends_secret()) --secret_senders;
    auto it = std::ranges::find_if(attached, [&a](const auto& p) { return p.get() == &a; });
    if (it != attached.end()) {
      std::swap(*it, attached.back());
      attached.pop_back();  // may release the last reference
    }
  }

  void perform() {
    if (!attached.empty()) idle_since = Clock::now();
    if (secret_senders > 0) stack_dirty = true;
    int still_running = 0;
    const CURLMcode code = curl_multi_perform(multi.get(), &still_running);
    if (code != CURLM_OK) fail_attached(code);
  }

  void hand_out_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      char* owner = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      auto* a = reinterpret_cast<Attachment*>(owner);
      a->finished(message->data.result);
      remove(*a);
    }
  }

  // Waits up to `wait_ms` (less when libcurl wants to act sooner) for the sockets or a wake-up.
  void poll(long wait_ms) {
    long timeout = -1;
    if (curl_multi_timeout(multi.get(), &timeout) == CURLM_OK && timeout >= 0)
      wait_ms = std::min(wait_ms, timeout);
    const CURLMcode code =
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max(0L, wait_ms)), nullptr);
    if (code == CURLM_OK) return;
    fail_attached(code);
    std::this_thread::sleep_for(kFailedWaitPause);
  }

  // Closes every cached connection when the layer has run no transfer for the idle time.
  void close_if_idle() {
    if (!attached.empty() || !has_connections) return;
    const Clock::time_point now = Clock::now();
    if (now < idle_since + idle()) return;
    if (replace_multi()) {
      has_connections = false;
    } else {
      idle_since = now - idle() + kIdleCloseRetry;
    }
  }

  // Ends every attached transfer with `code`, reported to its owner, and starts over with a
  // fresh multi handle unless libcurl only ran out of memory.
  void fail_attached(CURLMcode code) {
    while (!attached.empty()) {
      const std::shared_ptr<Attachment> a = attached.back();
      a->finished(transfer_result_of(code));
      remove(*a);
    }
    if (code != CURLM_OUT_OF_MEMORY) replace_multi();
  }

  // Closes every cached connection with the old multi handle; false when no new one could be
  // made (the old one then stays).
  bool replace_multi() {
    MultiHandle fresh = make_multi();
    if (!fresh) return false;
    {
      std::lock_guard guard(queue_lock);
      std::swap(multi, fresh);
    }
    return true;  // `fresh`, now the old handle, is cleaned up here, outside the lock
  }
};

SharedMulti& SharedMulti::instance() {
  // In static storage, so that making it allocates nothing and cannot fail.
  alignas(SharedMulti) static std::array<std::byte, sizeof(SharedMulti)> storage;
  static SharedMulti* const driver = new (storage.data()) SharedMulti;
  return *driver;
}

SharedMulti::SharedMulti()
    : state_([] {
        alignas(State) static std::array<std::byte, sizeof(State)> storage;
        return new (storage.data()) State;
      }()) {}

SharedMulti::Status SharedMulti::start() {
  State& s = *state_;
  if (s.running.load(std::memory_order_acquire)) return Status::kRunning;
  std::lock_guard guard(s.start_lock);
  if (s.running.load(std::memory_order_relaxed)) return Status::kRunning;
  const State::Clock::time_point now = State::Clock::now();
  if (s.start_failed && now - s.last_start < kThreadRetry)
    return s.multi ? Status::kNoThread : Status::kNoMultiHandle;
  s.start_failed = true;
  s.last_start = now;
  if (!s.multi) {
    ensure_curl_ready();
    s.multi = make_multi();
    if (!s.multi) return Status::kNoMultiHandle;
  }
  if (!start_thread()) return Status::kNoThread;
  s.start_failed = false;
  s.running.store(true, std::memory_order_release);
  return Status::kRunning;
}

bool SharedMulti::start_thread() {
  State& s = *state_;
  s.start_attempts.fetch_add(1);
  try {
    if (s.fail_starts.load())
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread([&s] { s.drive_in_background(); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;  // the system refused a new thread (a thread limit, no memory for a stack)
  } catch (const std::bad_alloc&) {
    return false;  // no memory for the thread's own state
  }
}

void SharedMulti::attach(const std::shared_ptr<Attachment>& attachment) {
  // The handle is not in the multi handle yet, so this thread may still set its options.
  curl_easy_setopt(attachment->easy(), CURLOPT_PRIVATE, attachment.get());
  post(attachment, kAttach);
}

void SharedMulti::resume(const std::shared_ptr<Attachment>& attachment) {
  post(attachment, kResume);
}

void SharedMulti::detach(const std::shared_ptr<Attachment>& attachment) {
  post(attachment, kDetach);
}

void SharedMulti::wake() { state_->wake(); }

void SharedMulti::post(const std::shared_ptr<Attachment>& attachment, unsigned op) {
  State& s = *state_;
  {
    std::lock_guard guard(s.queue_lock);
    Attachment& a = *attachment;
    if (a.queued_ops_ == 0) {
      a.queued_self_ = attachment;  // a reference count, no allocation
      a.next_queued_ = s.queued;
      s.queued = &a;
    }
    a.queued_ops_ |= op;
    if (s.driven.load()) {
      // The driving thread takes the post in its next round; a wake-up that fails leaves it to
      // the poll's own bound, within kMaxWaitMs.
      static_cast<void>(curl_multi_wakeup(s.multi.get()));
      return;
    }
  }
  // Nobody drives: the post is applied here. A thread that took the flag just now takes the
  // queue first thing.
  if (!s.try_take()) return;
  s.apply_posted(s.take_posted());
  s.let_go();
}

SharedMulti::Wait::Wait(SharedMulti& multi) : state_(*multi.state_) { state_.waiters.fetch_add(1); }

SharedMulti::Wait::~Wait() {
  if (driving_) {
    state_.let_go();
  } else if (state_.waiters.fetch_sub(1) == 1 && state_.driver_drives.load()) {
    state_.wake();  // the driver thread drives for nobody now: it lets go
  }
}

bool SharedMulti::Wait::drive() {
  if (!driving_ && state_.try_take()) {
    driving_ = true;
    // A holder of the flag is not among those it waits for.
    state_.waiters.fetch_sub(1);
  }
  return driving_;
}

void SharedMulti::Wait::run() { state_.round(); }

void SharedMulti::Wait::poll(std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - State::Clock::now());
  if (left.count() <= 0) return;
  state_.poll(static_cast<long>(std::min<long long>(left.count(), kMaxWaitMs)));
}

std::chrono::milliseconds SharedMulti::idle_close() const {
  return std::chrono::milliseconds(state_->idle_close_ms.load());
}

void SharedMulti::set_idle_close_for_testing(std::chrono::milliseconds idle) {
  state_->idle_close_ms.store(idle.count());
  state_->hand_over();  // the driver thread looks at the idle connections again
}

void SharedMulti::set_thread_start_fails_for_testing(bool fail) { state_->fail_starts.store(fail); }

int SharedMulti::thread_start_attempts() const { return state_->start_attempts.load(); }

}  // namespace platform::wininet
