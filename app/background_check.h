// One safe-URL check on a thread of its own, so the window never waits on the network.
//
//   auto check = std::make_unique<BackgroundCheck>(window, input, options,
//                                                  [](const CheckResult& r) { show(r); });
//   // ... later, on the GUI thread, show(r) runs from the event loop.
//
// The result reaches `receiver`'s thread through its event queue (a queued call), so `done`
// runs there, never on the worker. Destroying the holder cancels the check through its stop
// token and waits a short grace for the thread; a check still running after that is left to end
// on its own (it owns copies of everything it uses), and its result is dropped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "safeurl/query/check.h"

class QObject;

namespace safeurl {

class BackgroundCheck {
 public:
  using Done = std::function<void(const CheckResult&)>;

  // How long destruction waits for a cancelled check to end.
  static constexpr std::chrono::milliseconds kGrace{500};

  // Starts check_safe_url(input, options) on a new thread. `done` is called on the thread of
  // `receiver` with the result, unless the holder or the receiver is gone by then. `receiver`
  // must outlive the holder.
  BackgroundCheck(QObject* receiver, CheckInput input, CheckOptions options, Done done);
  ~BackgroundCheck();
  BackgroundCheck(const BackgroundCheck&) = delete;
  BackgroundCheck& operator=(const BackgroundCheck&) = delete;

  // Asks the check to stop; a running exchange ends at once with CheckFailure::kCancelled.
  void cancel();

  // Checks left running by holders destroyed before their check ended (see above), in the
  // whole process. Start-up uses it to end the process without running static destructors
  // under a thread that may still use them.
  static int abandoned();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::stop_source stop_;
  std::thread thread_;
};

}  // namespace safeurl
