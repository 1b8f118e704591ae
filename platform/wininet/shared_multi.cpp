#include "shared_multi.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "curl_handles.h"

namespace platform::wininet {
namespace {

enum Op : unsigned { kAttach = 1, kResume = 2, kDetach = 4 };

// Connections the cache keeps at most, across every origin.
constexpr long kMaxCachedConnections = 64;
// The longest the driver sleeps without being woken.
constexpr long kMaxWaitMs = 1000;
// The pause after the multi handle failed to wait, so that a failing wait never spins.
constexpr std::chrono::milliseconds kFailedWaitPause{10};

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

}  // namespace

struct SharedMulti::State {
  using Clock = std::chrono::steady_clock;

  std::mutex queue_lock;
  Attachment* queued = nullptr;  // a list through next_queued_, under queue_lock
  // Replaced only by the driver, under queue_lock, so that a poster's wake-up never meets a
  // multi handle being cleaned up. Before the driver runs, under start_lock.
  MultiHandle multi;

  std::atomic<long long> idle_close_ms{std::chrono::milliseconds(kIdleClose).count()};

  // Starting the driver's thread.
  std::atomic<bool> running{false};
  std::mutex start_lock;
  bool start_failed = false;       // under start_lock
  Clock::time_point last_start{};  // under start_lock
  std::atomic<bool> fail_starts{false};
  std::atomic<int> start_attempts{0};

  // The posted work, taken off the queue without allocating under the lock; the vector keeps its
  // capacity from one round to the next. The driver's thread only, as is what follows.
  struct Taken {
    std::shared_ptr<Attachment> self;
    unsigned ops;
  };
  std::vector<Taken> work;
  std::vector<std::shared_ptr<Attachment>> attached;
  Clock::time_point idle_since = Clock::now();
  bool has_connections = false;

  // The driver's loop: take what was posted, let libcurl work, hand out what finished, close
  // idle connections, wait.
  [[noreturn]] void run() {
    for (;;) {
      take_posted();
      apply_posted();
      perform();
      hand_out_finished();
      wait(next_wait_ms());
    }
  }

  // Moves the queue into `work`, oldest post first; grows `work` outside the lock when the
  // queue is longer than its capacity.
  void take_posted() {
    for (;;) {
      std::size_t count = 0;
      {
        std::lock_guard guard(queue_lock);
        for (Attachment* a = queued; a != nullptr; a = a->next_queued_) ++count;
        if (count <= work.capacity()) {
          for (Attachment* a = queued; a != nullptr;) {
            Attachment* next = a->next_queued_;
            work.push_back({std::move(a->queued_self_), a->queued_ops_});
            a->queued_ops_ = 0;
            a->next_queued_ = nullptr;
            a = next;
          }
          queued = nullptr;
          break;
        }
      }
      work.reserve(count * 2);
    }
    // The queue is newest first; oldest first, a detach never precedes its attach.
    std::ranges::reverse(work);
  }

  void apply_posted() {
    for (Taken& t : work) {
      Attachment& a = *t.self;
      if ((t.ops & kAttach) != 0 && (t.ops & kDetach) == 0 && !a.attached_) add(t.self);
      if ((t.ops & kResume) != 0 && a.attached_) curl_easy_pause(a.easy(), CURLPAUSE_CONT);
      if ((t.ops & kDetach) != 0 && a.attached_) remove(a);
    }
    work.clear();
  }

  void add(const std::shared_ptr<Attachment>& attachment) {
    const CURLMcode code = curl_multi_add_handle(multi.get(), attachment->easy());
    if (code != CURLM_OK) {
      attachment->finished(transfer_result_of(code));
      return;
    }
    attachment->attached_ = true;
    attached.push_back(attachment);
    has_connections = true;
  }

  void remove(Attachment& a) {
    // Removing fails only for a handle that is not in the multi handle; it is gone either way.
    static_cast<void>(curl_multi_remove_handle(multi.get(), a.easy()));
    a.attached_ = false;
    auto it = std::ranges::find_if(attached, [&a](const auto& p) { return p.get() == &a; });
    if (it != attached.end()) {
      std::swap(*it, attached.back());
      attached.pop_back();  // may release the last reference
    }
  }

  void perform() {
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

  // How long to wait for sockets or a post; closes every cached connection when the layer has
  // run nothing for the idle time.
  long next_wait_ms() {
    const Clock::time_point now = Clock::now();
    const std::chrono::milliseconds idle(idle_close_ms.load());
    long wait_ms = kMaxWaitMs;
    if (!attached.empty()) {
      idle_since = now;
      long timeout = -1;
      if (curl_multi_timeout(multi.get(), &timeout) == CURLM_OK && timeout >= 0)
        wait_ms = std::min(wait_ms, timeout);
    } else if (has_connections) {
      const auto idle_left =
          std::chrono::duration_cast<std::chrono::milliseconds>(idle_since + idle - now);
      if (idle_left.count() <= 0) {
        if (replace_multi()) has_connections = false;
      } else {
        wait_ms = std::min<long>(wait_ms, static_cast<long>(idle_left.count()));
      }
    }
    return wait_ms;
  }

  void wait(long wait_ms) {
    const CURLMcode code =
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max(0L, wait_ms)), nullptr);
    if (code == CURLM_OK) return;
    fail_attached(code);
    std::this_thread::sleep_for(kFailedWaitPause);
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
  static SharedMulti* const driver = new SharedMulti;
  return *driver;
}

SharedMulti::SharedMulti() : state_(new State) {}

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
    std::thread([&s] { s.run(); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;  // the system refused a new thread (a thread limit, no memory for a stack)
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
  std::lock_guard guard(state_->queue_lock);
  Attachment& a = *attachment;
  if (a.queued_ops_ == 0) {
    a.queued_self_ = attachment;  // a reference count, no allocation
    a.next_queued_ = state_->queued;
    state_->queued = &a;
  }
  a.queued_ops_ |= op;
  // A wake-up that fails leaves the post for the driver's next round, within kMaxWaitMs.
  static_cast<void>(curl_multi_wakeup(state_->multi.get()));
}

std::chrono::milliseconds SharedMulti::idle_close() const {
  return std::chrono::milliseconds(state_->idle_close_ms.load());
}

void SharedMulti::set_idle_close_for_testing(std::chrono::milliseconds idle) {
  state_->idle_close_ms.store(idle.count());
  std::lock_guard guard(state_->queue_lock);
  if (state_->multi) static_cast<void>(curl_multi_wakeup(state_->multi.get()));
}

void SharedMulti::set_thread_start_fails_for_testing(bool fail) { state_->fail_starts.store(fail); }

int SharedMulti::thread_start_attempts() const { return state_->start_attempts.load(); }

}  // namespace platform::wininet
