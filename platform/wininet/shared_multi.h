// The process's one libcurl multi handle and the one thread that drives it.
//
// Every transfer of the layer runs in this one multi handle, so a finished exchange leaves its
// connection in the multi handle's cache and the next request to the same origin (scheme, host,
// port and proxy route) reuses it, from whichever thread it is sent. libcurl's share interface
// cannot share a connection cache between threads safely in the libcurl versions we build on,
// so the multi handle is touched by one thread only: the driver's. It runs the loop libcurl's
// own multi examples run: it takes the posted work, lets libcurl work, hands out what finished,
// and waits on the sockets until libcurl's next time-out, a socket's event or a post.
//
// A requesting thread posts (attach, resume, detach) and waits on its own condition, which the
// driver's callbacks signal (transfer.cpp). Posting takes one short lock that never allocates or
// waits, and wakes the driver when the queue was empty. The driver allocates nothing of its own
// for a transfer (the attached list runs through the attachments); a transfer libcurl has no
// memory to add ends with CURLE_OUT_OF_MEMORY. Nothing here throws. A connection idle for
// idle_close() (60 s) is closed: libcurl does not reuse it (CURLOPT_MAXAGE_CONN), and when the
// layer has run no transfer for that long the driver closes every cached connection. libcurl
// leaves pieces of a posted body on the driver's stack: after running a transfer that sends one,
// the driver wipes its stack below its loop before it waits again (best effort, see
// shared_multi.cpp).
//
// The driver's thread starts with the first request, or ahead of it with start() (a program that
// fills its thread limit starts it first). When the system cannot start a thread, start() says
// so and tries again at most once every kThreadRetry, so a process at its thread limit does not
// pay a failed start (and its handles) for every request. A failure of libcurl's multi interface
// itself ends the transfers then running with that failure, and the layer goes on with a fresh
// multi handle.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace platform::wininet {

inline constexpr std::chrono::seconds kIdleClose{60};
inline constexpr std::chrono::seconds kThreadRetry{1};

// An easy handle run in the shared multi handle for its owner. The multi handle keeps a
// reference while the handle is queued or attached, so the owner may drop its own at any time.
class Attachment {
 public:
  Attachment() = default;
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  virtual ~Attachment() = default;

  virtual CURL* easy() const = 0;
  // True when the transfer sends a body that may hold a secret (a form with a password): the
  // driver wipes its stack after running it. Read on the driver's thread while attached.
  virtual bool sends_secret() const { return false; }
  // On the driver's thread, once libcurl has finished the transfer (its connection is back in
  // the cache when it can be reused), or once it could not be run: CURLE_OUT_OF_MEMORY when
  // libcurl had no memory for it, CURLE_FAILED_INIT when the multi handle failed otherwise.
  virtual void finished(CURLcode result) = 0;
  // On the driver's thread after each round in which libcurl ran the transfer and did not finish
  // it: the owner's waiting thread is best woken here, once for all that the round's callbacks
  // handed over, rather than by each callback.
  virtual void round_done() {}

 private:
  friend class SharedMulti;
  // Guarded by the post queue's lock: the posts not yet taken, the next older post, and the
  // queue's reference.
  unsigned queued_ops_ = 0;
  Attachment* next_queued_ = nullptr;
  std::shared_ptr<Attachment> queued_self_;
  // Set under the queue's lock as the driver takes the attach, cleared by the driver once libcurl
  // no longer runs the transfer: a detach finds nothing to do while it is clear and no attach is
  // queued, and then neither queues nor wakes.
  std::atomic<bool> running_{false};
  // The driver's thread only: the posts taken off the queue and the next of them to apply; then,
  // while libcurl runs the transfer, its neighbours in the attached list and the list's reference.
  unsigned taken_ops_ = 0;
  Attachment* next_taken_ = nullptr;
  std::shared_ptr<Attachment> taken_self_;
  Attachment* previous_attached_ = nullptr;
  Attachment* next_attached_ = nullptr;
  std::shared_ptr<Attachment> attached_self_;
};

class SharedMulti {
  struct State;

 public:
  // The process's multi handle and driver, made on first use and never destroyed (handles still
  // open at exit may be running in it).
  static SharedMulti& instance();

  enum class Status {
    kRunning,        // the driver runs: attach() may be called
    kNoMultiHandle,  // libcurl could not make a multi handle
    kNoThread,       // the system could not start the driver's thread (tried again later)
  };
  // Starts the driver's thread unless it runs; call before attach(). A start that failed is
  // not tried again within kThreadRetry of it. Safe from any thread.
  //   SharedMulti::instance().start() == Status::kRunning  // on an ordinary system
  Status start();

  // Adds `attachment` to the multi handle: the driver starts its transfer as it takes the post.
  // The caller sets no option of the handle from here on.
  void attach(const std::shared_ptr<Attachment>& attachment);
  // Lets a transfer paused by its write callback go on.
  void resume(const std::shared_ptr<Attachment>& attachment);
  // Removes `attachment` if it is still running (its connection is then closed) and drops the
  // multi handle's reference. The caller does not wait for the driver.
  void detach(const std::shared_ptr<Attachment>& attachment);

  // How long a connection may stay idle before it is closed: kIdleClose unless a test set its
  // own. Safe from any thread; applies to connections from the next request on.
  std::chrono::milliseconds idle_close() const;
  void set_idle_close_for_testing(std::chrono::milliseconds idle);
  // Makes every later attempt to start the driver's thread fail as when the system refuses a new
  // thread (while `fail` holds); counts the attempts made.
  void set_thread_start_fails_for_testing(bool fail);
  int thread_start_attempts() const;

 private:
  SharedMulti();
  void post(const std::shared_ptr<Attachment>& attachment, unsigned op);
  bool start_thread();

  State* state_;  // never freed, like the driver
};

}  // namespace platform::wininet
