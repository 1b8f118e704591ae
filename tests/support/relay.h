// A TCP relay on a free port of 127.0.0.1 in front of another loopback port: every byte goes
// through unchanged, `delay` later in each direction, so a loopback server can be given a
// round-trip time (10 ms each way makes 20 ms); a new connection's first bytes also wait the
// round trip its handshake would take. It counts the connections it accepted, which
// shows whether a client reuses its connections, over TLS as well as plain HTTP. The destructor
// closes every connection and joins its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/sockets.h"

namespace safeurl::testing_support {

class Relay {
 public:
  explicit Relay(std::uint16_t target_port,
                 std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  int connections() const { return accepted_.load(); }
  // CPU time its own threads have used so far, in seconds: what a benchmark takes off the
  // process's CPU, since the relay stands in for the network.
  double cpu_seconds() const;

 private:
  struct Pipe;
  void run();

  std::uint16_t target_port_;
  std::chrono::milliseconds delay_;
  Listener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<long long> cpu_ns_{0};  // of the threads that have finished
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<Pipe>> pipes_;  // under lock_
  std::thread thread_;
};

}  // namespace safeurl::testing_support
