// A running safeurl-service executable, for tests and benchmarks: started on a free loopback
// port, stopped (SIGTERM, then waited for) when the holder goes. It also gets SIGTERM when the
// thread that started it ends (so a test that dies cannot leave it behind): start it on a thread
// that outlives its use, the test's main thread say.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace standin {

class ServiceProcess {
 public:
  // Starts `executable` with "--port 0" and `extra_args`, and waits (up to 10 s) for the line
  // that tells its port. ok() is false when it did not start or never told its port.
  explicit ServiceProcess(const std::string& executable,
                          const std::vector<std::string>& extra_args = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/safeurl/api/"
  std::string api_url() const;

  // Sends SIGTERM and waits; the exit status as waitpid gives it, or -1 when not running.
  int stop();

 private:
  pid_t pid_ = -1;
  int port_ = -1;
};

}  // namespace standin
