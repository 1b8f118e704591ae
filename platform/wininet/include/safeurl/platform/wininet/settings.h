// The bounds of the HTTP client layer (wininet.h) that a request takes unless its handle sets
// its own with InternetSetOptionA.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <cstddef>
#include <functional>
#include <string>

namespace platform::wininet {

// Settings of the layer, read when a request is sent: the defaults of every request whose
// handles set no option of their own. Tests shorten the time-outs and name their own CA file.
struct Settings {
  long connect_timeout_ms = 60000;  // to establish the connection (0 or less: libcurl's own)
  long receive_timeout_ms = 30000;  // without any data received (0 or less: no limit)
  // From the start of HttpSendRequestA to the last body byte, redirects included; reaching it
  // fails the send or read with ERROR_INTERNET_TIMEOUT (0 or less: no limit).
  long total_timeout_ms = 120000;
  std::string ca_file;  // a PEM file of CA certificates; empty: the system's CA store
  std::string ca_path;  // a directory of hashed CA certificates; empty: the system's
  std::size_t max_body_bytes = std::size_t{256} << 20;  // a longer body fails the read
};
// A copy of the process's one Settings as they are now; every request takes one when it is sent.
// Safe from any thread at any time. The copy is const so that `settings().x = y`, which would
// change the copy alone, does not compile.
//   const Settings now = settings();
const Settings settings();

// Changes the process's Settings under their lock, safe from any thread at any time, also while
// requests run: a request sent afterwards sees the whole change, one already sent keeps the
// settings it took. `change` must not call settings() or update_settings() (the lock is held).
//   update_settings([](Settings& s) { s.total_timeout_ms = 5000; });  // each later send: 5 s
void update_settings(const std::function<void(Settings&)>& change);

}  // namespace platform::wininet
