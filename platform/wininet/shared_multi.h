// The process's one libcurl multi handle and the thread that drives it.
//
// Every transfer of the layer runs in this one multi handle, so a finished exchange leaves its
// connection in the multi handle's cache and the next request to the same origin (scheme, host,
// port and proxy route) reuses it, from whichever thread it is sent. libcurl's share interface
// cannot share a connection cache between threads safely in the libcurl versions we build on,
// so one thread owns the multi handle and is the only one that touches it: requesting threads
// post their easy handles to it and wait on their own condition, never on the driver.
//
// Posting takes one short lock that never allocates or waits; the driver allocates only on its
// own thread, outside every lock a requester takes. A connection idle for idle_close() (60 s) is
// closed: libcurl does not reuse it (CURLOPT_MAXAGE_CONN), and when the layer has run no transfer
// for that long the driver closes every cached connection.
//
// The driver's thread starts with the first request. When the system cannot start a thread,
// start() says so and tries again at most once every kThreadRetry, so a process at its thread
// limit does not pay a failed start (and its handles) for every request. A failure of libcurl's
// multi interface itself ends the transfers then running with that failure, and the driver goes
// on with a fresh multi handle.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace platform::wininet {

inline constexpr std::chrono::seconds kIdleClose{60};
inline constexpr std::chrono::seconds kThreadRetry{1};

// An easy handle the driver runs for its owner. The driver keeps a reference while the handle is
// attached, so the owner may drop its own at any time.
class Attachment {
 public:
  Attachment() = default;
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  virtual ~Attachment() = default;

  virtual CURL* easy() const = 0;
  // On the driver's thread, once libcurl has finished the transfer (its connection is back in
  // the cache when it can be reused), or once the driver could not run it: CURLE_OUT_OF_MEMORY
  // when libcurl had no memory for it, CURLE_FAILED_INIT when the multi handle failed otherwise.
  virtual void finished(CURLcode result) = 0;

 private:
  friend class SharedMulti;
  // Guarded by the driver's queue lock.
  unsigned queued_ops_ = 0;
  Attachment* next_queued_ = nullptr;
  std::shared_ptr<Attachment> queued_self_;
  // The driver's thread only.
  bool attached_ = false;
};

class SharedMulti {
 public:
  // The process's driver, made on first use and never destroyed (handles still open at exit
  // may be running in it).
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

  // Adds `attachment` to the multi handle: libcurl starts its transfer.
  void attach(const std::shared_ptr<Attachment>& attachment);
  // Lets a transfer paused by its write callback go on.
  void resume(const std::shared_ptr<Attachment>& attachment);
  // Removes `attachment` if it is still running (its connection is then closed) and drops the
  // driver's reference. The caller does not wait for it.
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
  struct State;
  SharedMulti();
  void post(const std::shared_ptr<Attachment>& attachment, unsigned op);
  bool start_thread();

  State* state_;  // never freed, like the driver
};

}  // namespace platform::wininet
