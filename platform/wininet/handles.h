// The table of open handles. A HINTERNET is an opaque number, never an address, so a handle
// that was closed stays invalid for good: using or closing it again is refused with
// ERROR_INVALID_HANDLE instead of touching memory. Each handle remembers the handles opened
// under it, and closing one closes them too, innermost first. The table's lock is never held
// across an allocation: entries are made and freed outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "proxy_list.h"
#include "safeurl/platform/wininet/settings.h"
#include "safeurl/platform/wininet/types.h"

namespace platform::wininet {

class Transfer;

enum class HandleKind { kInternet, kConnection, kRequest };

struct HandleObject {
  explicit HandleObject(HandleKind k) : kind(k) {}
  virtual ~HandleObject() = default;
  const HandleKind kind;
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

// Bounds set on a request with InternetSetOptionA; unset ones come from settings().
struct RequestBounds {
  std::optional<long> connect_timeout_ms;
  std::optional<long> receive_timeout_ms;
  std::optional<long> total_timeout_ms;
  std::optional<std::uint64_t> max_body_bytes;
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_path;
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
  std::mutex lock;         // one operation at a time on this request; guards what follows
  bool responded = false;  // a response head is available
  RequestBounds bounds;
};

// The settings() of the layer with the bounds of `request` laid over them; call with
// request.lock held.
Settings effective_settings(const RequestObject& request);

// Registers `object` under `parent` (nullptr for an internet handle) and returns its handle;
// null when `parent` is no longer open.
HINTERNET register_handle(std::shared_ptr<HandleObject> object, HINTERNET parent);

// The open handle's object, or null.
std::shared_ptr<HandleObject> find_handle(HINTERNET handle);

// Closes `handle` and every handle under it, innermost first, cancelling their transfers; false
// when it is not open. Allocates nothing, so it may run in a destructor during unwinding.
bool close_handle(HINTERNET handle);

}  // namespace platform::wininet
