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
// own thread, outside every lock a requester takes. A connection idle for kIdleClose is closed:
// libcurl does not reuse it (CURLOPT_MAXAGE_CONN), and when the layer has run no transfer for
// that long the driver closes every cached connection.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace platform::wininet {

inline constexpr std::chrono::seconds kIdleClose{60};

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
  // the cache when it can be reused).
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
  // The process's driver, started on first use and never stopped (handles still open at exit
  // may be running in it).
  static SharedMulti& instance();

  // False when libcurl could not make the multi handle.
  bool valid() const;

  // Adds `attachment` to the multi handle: libcurl starts its transfer.
  void attach(const std::shared_ptr<Attachment>& attachment);
  // Lets a transfer paused by its write callback go on.
  void resume(const std::shared_ptr<Attachment>& attachment);
  // Removes `attachment` if it is still running (its connection is then closed) and drops the
  // driver's reference. The caller does not wait for it.
  void detach(const std::shared_ptr<Attachment>& attachment);

 private:
  struct State;
  SharedMulti();
  void post(const std::shared_ptr<Attachment>& attachment, unsigned op);
  void run();

  State* state_;
};

}  // namespace platform::wininet
