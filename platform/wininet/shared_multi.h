// The process's one libcurl multi handle, driven by whichever thread waits for it.
//
// Every transfer of the layer runs in this one multi handle, so a finished exchange leaves its
// connection in the multi handle's cache and the next request to the same origin (scheme, host,
// port and proxy route) reuses it, from whichever thread it is sent. libcurl's share interface
// cannot share a connection cache between threads safely in the libcurl versions we build on,
// so the multi handle is touched by one thread at a time, which libcurl allows: the thread that
// holds the drive flag (taken without waiting, never blocked on).
//
// A requesting thread waits for its transfer inside a SharedMulti::Wait. When no other thread
// drives the multi handle it takes the flag and drives it itself (takes the posted work, lets
// libcurl work, hands out what finished, waits on the sockets bounded by its own time-outs), so
// a lone request costs no hand-off between threads. When another thread drives, it waits on its
// own condition, which the driving thread's callbacks signal. A thread that lets go while others
// still wait, or while posted work is queued, wakes the driver thread, which drives for as long
// as anyone waits and otherwise sleeps: it wakes only for such a hand-over and for the idle
// close. A post (attach, resume, detach) made while nobody drives is applied at once by the
// posting thread, so a finished stream is not kept alive in the queue.
//
// Posting takes one short lock that never allocates or waits; whoever drives allocates only
// outside every lock a requester takes, and a transfer it has no memory to run ends with
// CURLE_OUT_OF_MEMORY. Nothing here throws. A connection idle for idle_close() (60 s) is closed:
// libcurl does not reuse it (CURLOPT_MAXAGE_CONN), and when the layer has run no transfer for
// that long the driver thread closes every cached connection. libcurl leaves pieces of a posted
// body on the stack of the thread that ran the transfer: a thread that drove while such a
// transfer was attached wipes its stack below the wait when it lets go.
//
// The driver's thread starts with the first request. When the system cannot start a thread,
// start() says so and tries again at most once every kThreadRetry, so a process at its thread
// limit does not pay a failed start (and its handles) for every request. A failure of libcurl's
// multi interface itself ends the transfers then running with that failure, and the layer goes
// on with a fresh multi handle.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace platform::wininet {

inline constexpr std::chrono::seconds kIdleClose{60};
inline constexpr std::chrono::seconds kThreadRetry{1};

// An easy handle run in the shared multi handle for its owner. The multi handle keeps a
// reference while the handle is attached, so the owner may drop its own at any time.
class Attachment {
 public:
  Attachment() = default;
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  virtual ~Attachment() = default;

  virtual CURL* easy() const = 0;
  // True when the transfer sends a body that may hold a secret (a form with a password): every
  // thread that drives while it is attached wipes its stack when it lets go. Read while attached.
  virtual bool sends_secret() const { return false; }
  // On the driving thread, once libcurl has finished the transfer (its connection is back in
  // the cache when it can be reused), or once it could not be run: CURLE_OUT_OF_MEMORY when
  // libcurl had no memory for it, CURLE_FAILED_INIT when the multi handle failed otherwise.
  virtual void finished(CURLcode result) = 0;

 private:
  friend class SharedMulti;
  // Guarded by the queue lock.
  unsigned queued_ops_ = 0;
  Attachment* next_queued_ = nullptr;
  std::shared_ptr<Attachment> queued_self_;
  // The driving thread only: the posts taken off the queue, and whether libcurl runs it.
  unsigned taken_ops_ = 0;
  Attachment* next_taken_ = nullptr;
  std::shared_ptr<Attachment> taken_self_;
  bool attached_ = false;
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

  // Adds `attachment` to the multi handle: libcurl starts its transfer once a thread drives it.
  void attach(const std::shared_ptr<Attachment>& attachment);
  // Lets a transfer paused by its write callback go on.
  void resume(const std::shared_ptr<Attachment>& attachment);
  // Removes `attachment` if it is still running (its connection is then closed) and drops the
  // multi handle's reference. The caller does not wait for another thread.
  void detach(const std::shared_ptr<Attachment>& attachment);
  // Makes the thread now waiting on the multi handle's sockets look at its conditions again (a
  // cancel of its transfer, say). Safe from any thread.
  void wake();

  // One thread's wait for one of its transfers, for as long as it lives; the transfer must be
  // attached first. Made and used on one thread, with none of the owner's locks held while
  // drive(), run() or poll() is called:
  //   SharedMulti::Wait wait(SharedMulti::instance());
  //   while (!ready()) {
  //     if (wait.driving()) { wait.poll(until); wait.run(); }
  //     else if (wait.drive()) wait.run();
  //     else sleep_on_own_condition(until);  // the driving thread's callbacks signal it
  //   }
  // Its end lets go of the multi handle if this thread drives it, handing over to the driver
  // thread when others still wait.
  class Wait {
   public:
    explicit Wait(SharedMulti& multi);
    ~Wait();
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

    // True when this thread drives the multi handle: it took the drive flag now, no other thread
    // holding it, or earlier. False at once when another thread drives.
    [[nodiscard]] bool drive();
    bool driving() const { return driving_; }
    // While driving: applies the posted work, lets libcurl work and hands out what finished
    // (Attachment::finished runs on this thread).
    void run();
    // While driving: waits for the sockets, a post or wake(), at most until `until` and no
    // longer than libcurl's own next time-out. Returns at once when `until` has passed.
    void poll(std::chrono::steady_clock::time_point until);

   private:
    State& state_;
    bool driving_ = false;
  };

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
