#include "shared_multi.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "curl_handles.h"

namespace platform::wininet {
namespace {

enum Op : unsigned { kAttach = 1, kResume = 2, kDetach = 4 };

// Connections the cache keeps at most, across every origin.
constexpr long kMaxCachedConnections = 64;
// The longest the driver sleeps without being woken.
constexpr int kMaxWaitMs = 1000;

MultiHandle make_multi() {
  MultiHandle multi(curl_multi_init());
  if (multi) curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kMaxCachedConnections);
  return multi;
}

}  // namespace

struct SharedMulti::State {
  std::mutex queue_lock;
  Attachment* queued = nullptr;  // a list through next_queued_, under queue_lock
  // Replaced only by the driver, under queue_lock, so that a poster's wake-up never meets a
  // multi handle being cleaned up.
  MultiHandle multi;
  // The driver's thread only.
  std::vector<std::shared_ptr<Attachment>> running;
};

SharedMulti& SharedMulti::instance() {
  static SharedMulti* const driver = new SharedMulti;
  return *driver;
}

SharedMulti::SharedMulti() : state_(new State) {
  ensure_curl_ready();
  state_->multi = make_multi();
  if (state_->multi) std::thread([this] { run(); }).detach();
}

bool SharedMulti::valid() const { return state_->multi != nullptr; }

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
  curl_multi_wakeup(state_->multi.get());
}

void SharedMulti::run() {
  State& s = *state_;
  using Clock = std::chrono::steady_clock;
  Clock::time_point idle_since = Clock::now();
  bool has_connections = false;

  const auto remove = [&s](Attachment& a) {
    curl_multi_remove_handle(s.multi.get(), a.easy());
    a.attached_ = false;
    auto it = std::ranges::find_if(s.running, [&a](const auto& p) { return p.get() == &a; });
    if (it != s.running.end()) {
      std::swap(*it, s.running.back());
      s.running.pop_back();  // may release the last reference
    }
  };

  // The posted work, taken off the queue without allocating under the lock; the vector keeps its
  // capacity from one round to the next.
  struct Taken {
    std::shared_ptr<Attachment> self;
    unsigned ops;
  };
  std::vector<Taken> work;
  for (;;) {
    for (;;) {
      std::size_t count = 0;
      {
        std::lock_guard guard(s.queue_lock);
        for (Attachment* a = s.queued; a != nullptr; a = a->next_queued_) ++count;
        if (count <= work.capacity()) {
          for (Attachment* a = s.queued; a != nullptr;) {
            Attachment* next = a->next_queued_;
            work.push_back({std::move(a->queued_self_), a->queued_ops_});
            a->queued_ops_ = 0;
            a->next_queued_ = nullptr;
            a = next;
          }
          s.queued = nullptr;
          break;
        }
      }
      work.reserve(count * 2);
    }
    // Oldest post first, so that a detach never precedes its attach.
    std::ranges::reverse(work);
    for (Taken& t : work) {
      Attachment& a = *t.self;
      if ((t.ops & kAttach) != 0 && (t.ops & kDetach) == 0 && !a.attached_) {
        if (curl_multi_add_handle(s.multi.get(), a.easy()) == CURLM_OK) {
          a.attached_ = true;
          s.running.push_back(t.self);
          has_connections = true;
        } else {
          a.finished(CURLE_OUT_OF_MEMORY);
        }
      }
      if ((t.ops & kResume) != 0 && a.attached_) curl_easy_pause(a.easy(), CURLPAUSE_CONT);
      if ((t.ops & kDetach) != 0 && a.attached_) remove(a);
    }
    work.clear();

    int still_running = 0;
    curl_multi_perform(s.multi.get(), &still_running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(s.multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      char* owner = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      auto* a = reinterpret_cast<Attachment*>(owner);
      const CURLcode result = message->data.result;
      a->finished(result);
      remove(*a);
    }

    const Clock::time_point now = Clock::now();
    long wait_ms = kMaxWaitMs;
    if (!s.running.empty()) {
      idle_since = now;
      long timeout = -1;
      curl_multi_timeout(s.multi.get(), &timeout);
      if (timeout >= 0) wait_ms = std::min(wait_ms, timeout);
    } else if (has_connections && now - idle_since >= kIdleClose) {
      // Nothing has run for that long: close every cached connection with the old handle.
      MultiHandle fresh = make_multi();
      if (fresh) {
        {
          std::lock_guard guard(s.queue_lock);
          std::swap(s.multi, fresh);
        }
        has_connections = false;
      }
    }
    curl_multi_poll(s.multi.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
}

}  // namespace platform::wininet
