// The shared multi handle's driver: the post queue, the attached list, the idle close, the
// driver's start and its loop.
#include "shared_multi.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "curl_handles.h"

// clang checks the locking rules below (its thread-safety analysis, clang-tidy included); other
// compilers read the annotations as nothing.
#if defined(__clang__)
#pragma clang diagnostic warning "-Wthread-safety"
#define SAFEURL_CAPABILITY(x) __attribute__((capability(x)))
#define SAFEURL_SCOPED_CAPABILITY __attribute__((scoped_lockable))
#define SAFEURL_GUARDED_BY(x) __attribute__((guarded_by(x)))
#define SAFEURL_PT_GUARDED_BY(x) __attribute__((pt_guarded_by(x)))
#define SAFEURL_ACQUIRE(...) __attribute__((acquire_capability(__VA_ARGS__)))
#define SAFEURL_RELEASE(...) __attribute__((release_capability(__VA_ARGS__)))
#define SAFEURL_REQUIRES(...) __attribute__((requires_capability(__VA_ARGS__)))
#else
#define SAFEURL_CAPABILITY(x)
#define SAFEURL_SCOPED_CAPABILITY
#define SAFEURL_GUARDED_BY(x)
#define SAFEURL_PT_GUARDED_BY(x)
#define SAFEURL_ACQUIRE(...)
#define SAFEURL_RELEASE(...)
#define SAFEURL_REQUIRES(...)
#endif

namespace platform::wininet {
namespace {

enum Op : unsigned { kAttach = 1, kResume = 2, kDetach = 4 };

// Connections the cache keeps at most, across every origin.
constexpr long kMaxCachedConnections = 64;
// The longest the driver waits on the sockets while transfers run, whatever libcurl's own
// time-out: a wake-up that was lost costs a post no more than this.
constexpr int kMaxWaitMs = 1000;
// The pause after the multi handle failed to wait, so that a failing wait never spins.
constexpr std::chrono::milliseconds kFailedWaitPause{10};
// The pause before closing idle connections is tried again when no fresh multi handle could be
// made for it.
constexpr std::chrono::seconds kIdleCloseRetry{1};

using Clock = std::chrono::steady_clock;

// std::mutex as a capability clang's analysis knows.
class SAFEURL_CAPABILITY("mutex") Lock {
 public:
  void lock() SAFEURL_ACQUIRE() { mutex_.lock(); }
  void unlock() SAFEURL_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class SAFEURL_SCOPED_CAPABILITY Held {
 public:
  explicit Held(Lock& lock) SAFEURL_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~Held() SAFEURL_RELEASE() { lock_.unlock(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  Lock& lock_;
};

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
// frames that have returned. Called from the driver's loop, this zeroes the 16 KiB of stack just
// below the loop's frame, where libcurl's frames ran. Best effort: a frame deeper than that, a
// copy in a register spilled elsewhere or in libcurl's own buffers (wiped as libcurl frees them,
// curl_handles.h) is not reached here.
[[gnu::noinline]] void wipe_stack_below() {
  char frames[16 << 10];
  explicit_bzero(frames, sizeof frames);
}

}  // namespace

// How the driver stays live, and what orders what.
//
// Liveness: while a thread waits for a transfer, or a post is queued, the driver runs or has
// been asked to. The driver's thread runs from before the first attach until the process ends,
// and never blocks but in its poll. A post is queued under the queue's lock; the post that finds
// the queue empty wakes the poll (curl_multi_wakeup, under the same lock, so that the handle
// woken is the one polled). A detach of a transfer libcurl does not run, with no attach of it
// queued, is dropped at once: there is nothing for the driver to do, so a finished request's
// release wakes nobody. A wake-up that comes before the driver polls makes that poll return
// at once, so none is lost between the driver's taking of the queue and its poll: every post is
// taken by the loop's next round. Should libcurl fail to send a wake-up, the post waits for the
// poll's own bound: kMaxWaitMs while transfers run, kIdleClose otherwise.
//
// Ordering: everything a poster wrote before posting (the easy handle's options, the attachment
// itself) is ordered before the driver's use of it by the queue's lock, released by the poster
// and taken by the driver. What the driver's callbacks write for a waiting thread is ordered by
// that thread's own lock (transfer.cpp). The atomics here (the idle time, the test switches, the
// start flag, an attachment's running flag) order nothing else but the start flag: it is stored
// with release after the multi handle is made, and start()'s acquire load sees the handle. The
// running flag is set under the queue's lock as the attach is taken and read under it by a
// detach, so a detach of a transfer being added always finds it set; one the driver cleared
// outside the lock may still read as set, which costs a needless wake-up.
//
// Lifetimes: a post holds a reference to its attachment (queued_self_) from the post until the
// driver takes the queue; the taken reference (taken_self_) lives until its posts are applied,
// moving into the attached list's reference (attached_self_) when the transfer is added. That
// one lives until the transfer finished (finished() has run) or was detached, when libcurl no
// longer holds the easy handle. So the owner may drop its own reference at any time, and the
// last reference may go on the driver's thread.
struct SharedMulti::State {
  // The posts not yet taken and the multi handle a post wakes.
  struct PostQueue {
    Lock lock;
    Attachment* newest SAFEURL_GUARDED_BY(lock) = nullptr;  // through next_queued_
    // Replaced only by the driver, under the lock, so that a poster's wake-up never meets a
    // multi handle being cleaned up; before the driver runs, under the start's lock.
    MultiHandle multi SAFEURL_GUARDED_BY(lock);
  };

  // The transfers libcurl runs: a list through the attachments, so adding one allocates nothing.
  struct AttachedList {
    Attachment* first = nullptr;
    int secret_senders = 0;  // attached transfers whose sends_secret()

    bool empty() const { return first == nullptr; }
    void push(std::shared_ptr<Attachment> attachment) {
      Attachment& a = *attachment;
      a.next_attached_ = first;
      if (first != nullptr) first->previous_attached_ = &a;
      first = &a;
      if (a.sends_secret()) ++secret_senders;
      a.attached_self_ = std::move(attachment);
    }
    // Unlinks `a`; returns the list's reference, which the caller drops when done with it.
    std::shared_ptr<Attachment> unlink(Attachment& a) {
      if (a.previous_attached_ != nullptr) a.previous_attached_->next_attached_ = a.next_attached_;
      if (a.next_attached_ != nullptr) a.next_attached_->previous_attached_ = a.previous_attached_;
      if (first == &a) first = a.next_attached_;
      a.previous_attached_ = a.next_attached_ = nullptr;
      if (a.sends_secret()) --secret_senders;
      return std::move(a.attached_self_);
    }
  };

  // When the cached connections are closed: the idle time (atomic, set by tests from any
  // thread) and, on the driver's thread, when the last transfer ran.
  struct IdleClose {
    std::atomic<long long> ms{std::chrono::milliseconds(kIdleClose).count()};
    Clock::time_point since = Clock::now();
    bool has_connections = false;

    std::chrono::milliseconds idle() const { return std::chrono::milliseconds(ms.load()); }
    Clock::time_point at() const { return since + idle(); }
  };

  // Starting the driver's thread.
  struct ThreadStart {
    std::atomic<bool> running{false};
    std::mutex lock;
    bool failed = false;             // under lock
    Clock::time_point last_start{};  // under lock
    std::atomic<bool> fail_for_testing{false};
    std::atomic<int> attempts{0};
  };

  PostQueue queue;
  ThreadStart start;
  // The driver's thread only, as is everything below.
  IdleClose idle;
  AttachedList attached;
  bool stack_dirty = false;  // libcurl ran a transfer that sends a secret since the last wipe

  // Queues `op` for `attachment` and wakes the driver when the queue was empty. A detach of a
  // transfer that libcurl no longer runs (it finished, or was never added), with no attach of it
  // queued, has nothing to undo: it is not queued, and the attachment is not held.
  void post(const std::shared_ptr<Attachment>& attachment, unsigned op) {
    Held held(queue.lock);
    Attachment& a = *attachment;
    if (op == kDetach && a.queued_ops_ == 0 && !a.running_.load(std::memory_order_relaxed)) return;
    const bool was_empty = queue.newest == nullptr;
    if (a.queued_ops_ == 0) {
      a.queued_self_ = attachment;  // a reference count, no allocation
      a.next_queued_ = queue.newest;
      queue.newest = &a;
    }
    a.queued_ops_ |= op;
    // A wake-up that fails leaves the post to the poll's own bound.
    if (was_empty && queue.multi) static_cast<void>(curl_multi_wakeup(queue.multi.get()));
  }

  // Makes the driver's poll return (a changed idle time, say).
  void wake() {
    Held held(queue.lock);
    if (queue.multi) static_cast<void>(curl_multi_wakeup(queue.multi.get()));
  }

  CURLM* multi() {
    Held held(queue.lock);
    return queue.multi.get();
  }

  // The driver's loop, as libcurl's multi examples drive a multi handle.
  [[noreturn]] void drive() {
    CURLM* m = multi();
    for (;;) {
      apply_posted(m, take_posted());
      if (!attached.empty()) {
        idle.since = Clock::now();
        if (attached.secret_senders > 0) stack_dirty = true;
        int still_running = 0;
        const CURLMcode code = curl_multi_perform(m, &still_running);
        if (code == CURLM_OK) {
          hand_out_finished(m);
          for (Attachment* a = attached.first; a != nullptr; a = a->next_attached_) a->round_done();
        } else {
          m = fail_attached(m, code);
        }
      }
      if (stack_dirty) {
        stack_dirty = false;
        wipe_stack_below();
      }
      m = close_if_idle(m);
      m = poll(m);
    }
  }

  // Moves the queue off into the list through next_taken_, oldest post first (the queue is
  // newest first; oldest first, a detach never precedes its attach). Allocates nothing.
  Attachment* take_posted() {
    Held held(queue.lock);
    Attachment* oldest_first = nullptr;
    for (Attachment* a = queue.newest; a != nullptr;) {
      Attachment* next = a->next_queued_;
      a->taken_self_ = std::move(a->queued_self_);
      a->taken_ops_ = std::exchange(a->queued_ops_, 0U);
      if ((a->taken_ops_ & kAttach) != 0 && (a->taken_ops_ & kDetach) == 0)
        a->running_.store(true, std::memory_order_relaxed);
      a->next_queued_ = nullptr;
      a->next_taken_ = oldest_first;
      oldest_first = a;
      a = next;
    }
    queue.newest = nullptr;
    return oldest_first;
  }

  void apply_posted(CURLM* m, Attachment* taken) {
    while (taken != nullptr) {
      Attachment& a = *taken;
      taken = std::exchange(a.next_taken_, nullptr);
      // Holds the attachment until its posts are applied; may be the last reference.
      std::shared_ptr<Attachment> self = std::move(a.taken_self_);
      const unsigned ops = a.taken_ops_;
      const bool is_attached = a.attached_self_ != nullptr;
      if ((ops & kAttach) != 0 && (ops & kDetach) == 0 && !is_attached) {
        add(m, std::move(self));
        continue;
      }
      if ((ops & kResume) != 0 && is_attached) curl_easy_pause(a.easy(), CURLPAUSE_CONT);
      if ((ops & kDetach) != 0 && is_attached) remove(m, a);
    }
  }

  void add(CURLM* m, std::shared_ptr<Attachment> attachment) {
    const CURLMcode code = curl_multi_add_handle(m, attachment->easy());
    if (code != CURLM_OK) {
      attachment->running_.store(false, std::memory_order_relaxed);
      attachment->finished(transfer_result_of(code));
      return;
    }
    attached.push(std::move(attachment));
    idle.has_connections = true;
  }

  // Takes `a` out of libcurl and the list; the list's reference goes last, with the handle out.
  void remove(CURLM* m, Attachment& a) {
    // Removing fails only for a handle that is not in the multi handle; it is gone either way.
    static_cast<void>(curl_multi_remove_handle(m, a.easy()));
    a.running_.store(false, std::memory_order_relaxed);
    const std::shared_ptr<Attachment> gone = attached.unlink(a);
  }

  void hand_out_finished(CURLM* m) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      char* owner = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      auto* a = reinterpret_cast<Attachment*>(owner);
      a->finished(message->data.result);
      remove(m, *a);
    }
  }

  // Waits for the sockets, a post or libcurl's next time-out: at most kMaxWaitMs while
  // transfers run; with none, until the cached connections turn idle or a post, at most
  // kIdleClose. Returns
  // the handle to drive on.
  CURLM* poll(CURLM* m) {
    // With nothing to run, a post's wake-up ends the wait; kIdleClose bounds it all the same,
    // for a wake-up libcurl could not send (its socket pair unwritable but not full).
    int wait_ms = static_cast<int>(std::chrono::milliseconds(kIdleClose).count());
    if (!attached.empty()) {
      long timeout = -1;
      wait_ms = kMaxWaitMs;
      if (curl_multi_timeout(m, &timeout) == CURLM_OK && timeout >= 0)
        wait_ms = static_cast<int>(std::min<long>(wait_ms, timeout));
    } else if (idle.has_connections) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(idle.at() - Clock::now());
      wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, wait_ms));
    }
    const CURLMcode code = curl_multi_poll(m, nullptr, 0, wait_ms, nullptr);
    if (code == CURLM_OK) return m;
    std::this_thread::sleep_for(kFailedWaitPause);
    return fail_attached(m, code);
  }

  // Closes every cached connection when the layer has run no transfer for the idle time.
  CURLM* close_if_idle(CURLM* m) {
    if (!attached.empty() || !idle.has_connections) return m;
    const Clock::time_point now = Clock::now();
    if (now < idle.at()) return m;
    if (CURLM* fresh = replace_multi()) {
      idle.has_connections = false;
      return fresh;
    }
    idle.since = now - idle.idle() + kIdleCloseRetry;
    return m;
  }

  // Ends every attached transfer with `code`, reported to its owner, and starts over with a
  // fresh multi handle unless libcurl only ran out of memory. Returns the handle to drive.
  CURLM* fail_attached(CURLM* m, CURLMcode code) {
    while (!attached.empty()) {
      Attachment& a = *attached.first;
      a.finished(transfer_result_of(code));
      remove(m, a);
    }
    if (code == CURLM_OUT_OF_MEMORY) return m;
    CURLM* fresh = replace_multi();
    return fresh != nullptr ? fresh : m;
  }

  // Closes every cached connection with the old multi handle; null when no new one could be
  // made (the old one then stays).
  CURLM* replace_multi() {
    MultiHandle fresh = make_multi();
    if (!fresh) return nullptr;
    CURLM* now = fresh.get();
    {
      Held held(queue.lock);
      std::swap(queue.multi, fresh);
    }
    return now;  // `fresh`, now the old handle, is cleaned up here, outside the lock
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
  State::ThreadStart& start = s.start;
  if (start.running.load(std::memory_order_acquire)) return Status::kRunning;
  std::lock_guard guard(start.lock);
  if (start.running.load(std::memory_order_relaxed)) return Status::kRunning;
  const Clock::time_point now = Clock::now();
  if (start.failed && now - start.last_start < kThreadRetry)
    return s.multi() != nullptr ? Status::kNoThread : Status::kNoMultiHandle;
  start.failed = true;
  start.last_start = now;
  if (s.multi() == nullptr) {
    ensure_curl_ready();
    MultiHandle made = make_multi();
    if (!made) return Status::kNoMultiHandle;
    Held held(s.queue.lock);
    s.queue.multi = std::move(made);
  }
  if (!start_thread()) return Status::kNoThread;
  start.failed = false;
  start.running.store(true, std::memory_order_release);
  return Status::kRunning;
}

bool SharedMulti::start_thread() {
  State& s = *state_;
  s.start.attempts.fetch_add(1);
  try {
    if (s.start.fail_for_testing.load())
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread([&s] { s.drive(); }).detach();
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

void SharedMulti::post(const std::shared_ptr<Attachment>& attachment, unsigned op) {
  state_->post(attachment, op);
}

std::chrono::milliseconds SharedMulti::idle_close() const { return state_->idle.idle(); }

void SharedMulti::set_idle_close_for_testing(std::chrono::milliseconds idle) {
  state_->idle.ms.store(idle.count());
  state_->wake();  // the driver looks at the idle connections again
}

void SharedMulti::set_thread_start_fails_for_testing(bool fail) {
  state_->start.fail_for_testing.store(fail);
}

int SharedMulti::thread_start_attempts() const { return state_->start.attempts.load(); }

}  // namespace platform::wininet
