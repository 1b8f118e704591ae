// One whole exchange through the layer's seven operations, for tests that only care what it
// produced.
#pragma once

#include <cstdint>
#include <string>

#include "safeurl/platform/wininet/wininet.h"

namespace wininet_test {

// Everything one exchange produced.
struct Exchange {
  bool opened = false;  // internet, connection and request handles all opened
  bool sent = false;
  platform::wininet::DWORD send_error = 0;
  std::string raw_headers;   // empty when the query failed
  std::string proxy_status;  // HTTP_QUERY_PROXY_STATUS_CODE: the status a proxy refused it with
  std::string body;
  bool read_ok = true;  // false when a read failed
  platform::wininet::DWORD read_error = 0;
};

struct Call {
  const char* agent = "test-agent/1.0";
  platform::wininet::DWORD access = platform::wininet::INTERNET_OPEN_TYPE_DIRECT;
  const char* proxy = nullptr;
  const char* bypass = nullptr;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string verb = "GET";
  std::string object = "/";
  platform::wininet::DWORD flags = 0;
  std::string headers;
  std::string body;
};

// Opens, sends, reads the whole body in 1024-byte blocks, queries the raw headers and closes.
Exchange exchange(const Call& call);

}  // namespace wininet_test
