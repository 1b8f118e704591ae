// The table of open handles. A HINTERNET is an opaque number, never an address, so a handle
// that was closed stays invalid for good: using or closing it again is refused with
// ERROR_INVALID_HANDLE instead of touching memory. Each handle remembers the handles opened
// under it, and closing one closes them too, innermost first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "proxy_list.h"
#include "safeurl/platform/wininet/wininet.h"

namespace platform::wininet {

class Transfer;

enum class HandleKind { kInternet, kConnection, kRequest };

// Bounds set on one handle with InternetSetOptionA; unset ones come from the handle above.
struct Limits {
  std::optional<long> connect_timeout_ms;
  std::optional<long> receive_timeout_ms;
  std::optional<long> total_timeout_ms;
  std::optional<std::uint64_t> max_body_bytes;
};

struct HandleObject {
  explicit HandleObject(HandleKind k) : kind(k) {}
  virtual ~HandleObject() = default;
  const HandleKind kind;

  // Thread-safe access to this handle's own bounds. `change` runs under the lock, so options set
  // on one handle from several threads at once all land.
  Limits limits() const;
  void change_limits(const std::function<void(Limits&)>& change);

 private:
  mutable std::mutex limits_lock_;
  Limits limits_;
};

struct InternetObject : HandleObject {
  InternetObject() : HandleObject(HandleKind::kInternet) {}
  std::optional<std::string> agent;
  ProxyList proxies;  // empty for a direct handle
  BypassList bypass;
};

struct ConnectionObject : HandleObject {
  ConnectionObject() : HandleObject(HandleKind::kConnection) {}
  std::shared_ptr<const InternetObject> internet;
  std::string server;
  std::uint16_t port = 0;  // 0: the scheme's default
};

struct RequestObject : HandleObject {
  RequestObject();
  ~RequestObject() override;
  std::shared_ptr<const ConnectionObject> connection;
  std::string verb;
  std::string object;
  DWORD flags = 0;
  // Made with the object and never replaced, so closing the handle on another thread can cancel
  // it without taking `lock`.
  const std::unique_ptr<Transfer> transfer;
  std::mutex lock;         // one operation at a time on this request
  bool responded = false;  // a response head is available
};

// The settings() of the layer with the bounds of `request` and of the handles above it laid over
// them, nearest first.
Settings effective_settings(const RequestObject& request);

// Registers `object` under `parent` (nullptr for an internet handle) and returns its handle;
// null when `parent` is no longer open.
HINTERNET register_handle(std::shared_ptr<HandleObject> object, HINTERNET parent);

// The open handle's object, or null.
std::shared_ptr<HandleObject> find_handle(HINTERNET handle);

// Closes `handle` and every handle under it, cancelling their transfers; false when it is not
// open.
bool close_handle(HINTERNET handle);

}  // namespace platform::wininet
