// Safe-URL checks on one long-lived worker thread, so the window never waits on the network.
//
//   BackgroundCheck checks(window, check_safe_url);
//   checks.start(input, options, [](const CheckResult& r) { show(r); });
//   // ... later, on the GUI thread, show(r) runs from the event loop.
//
// Checks run one at a time, in the order they were started. A result reaches `receiver`'s
// thread through its event queue (a queued call), so `done` runs there, never on the worker.
// Destroying the holder cancels the running check through its stop token, drops the queued
// ones, and waits a short grace for the thread; a check still running after that is left to end
// on its own (it owns copies of everything it uses), and its result is dropped. The copies of
// the inputs a check held are wiped when it is done with them (the password among them).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "safeurl/query/check.h"

class QObject;

namespace safeurl {

class ResultPort;

class BackgroundCheck {
 public:
  using Check = CheckFunction;
  using Done = std::function<void(const CheckResult&)>;

  // How long destruction waits for a cancelled check to end.
  static constexpr std::chrono::milliseconds kGrace{500};

  // Starts the worker thread, which runs `check` for each query; throws std::system_error when
  // there is no thread to be had. Results go to the thread of `receiver`, which must outlive the
  // holder.
  BackgroundCheck(QObject* receiver, Check check);
  ~BackgroundCheck();
  BackgroundCheck(const BackgroundCheck&) = delete;
  BackgroundCheck& operator=(const BackgroundCheck&) = delete;

  // Queues check(input, options, a stop token of its own). `done` is called on the thread of
  // `receiver` with the result, unless the holder is gone by then.
  void start(CheckInput input, CheckOptions options, Done done);

  // Asks the running and the queued checks to stop; a running exchange ends at once with
  // CheckFailure::kCancelled, a queued one ends so before it starts.
  void cancel();

  // Workers left running by holders destroyed before their check ended (see above), in the
  // whole process. Start-up uses it to end the process without running static destructors
  // under a thread that may still use them.
  static int abandoned();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<ResultPort> port_;  // on the receiver's thread
  std::thread thread_;
};

}  // namespace safeurl
