// tinyproxy on loopback, for tests of a client going through a real proxy.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/support/temp_dir.h"

namespace safeurl::testing_support {

// tinyproxy running in the foreground on a free port of 127.0.0.1, taking clients from
// 127.0.0.1 only and allowing CONNECT to `connect_port` only; with `basic_auth` ("user pass")
// it asks every client for those credentials. The destructor stops it and waits for it.
class Tinyproxy {
 public:
  explicit Tinyproxy(std::uint16_t connect_port, const std::string& basic_auth = "");
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  // False when it could not be started or did not take connections within 10 s.
  bool running() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // What it logged so far.
  std::string log() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace safeurl::testing_support
