#include "handles.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "transfer.h"

namespace platform::wininet {
namespace {

struct Entry {
  std::shared_ptr<HandleObject> object;
  std::uintptr_t parent = 0;
  std::vector<std::uintptr_t> children;
};

struct Table {
  std::mutex lock;
  std::uintptr_t next_id = 0x1000;
  std::unordered_map<std::uintptr_t, Entry> entries;
};

Table& table() {
  static Table instance;
  return instance;
}

std::uintptr_t id_of(HINTERNET handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// Moves the objects of `id` and its descendants out of the table, innermost first.
void take_subtree(Table& t, std::uintptr_t id, std::vector<std::shared_ptr<HandleObject>>& out) {
  auto it = t.entries.find(id);
  if (it == t.entries.end()) return;
  std::vector<std::uintptr_t> children = std::move(it->second.children);
  for (auto child : children) take_subtree(t, child, out);
  it = t.entries.find(id);
  out.push_back(std::move(it->second.object));
  t.entries.erase(it);
}

}  // namespace

Limits HandleObject::limits() const {
  std::lock_guard guard(limits_lock_);
  return limits_;
}

void HandleObject::change_limits(const std::function<void(Limits&)>& change) {
  std::lock_guard guard(limits_lock_);
  change(limits_);
}

RequestObject::RequestObject()
    : HandleObject(HandleKind::kRequest), transfer(std::make_unique<Transfer>()) {}
RequestObject::~RequestObject() = default;

Settings effective_settings(const RequestObject& request) {
  Settings out = settings();
  const ConnectionObject& connection = *request.connection;
  // Farthest first, so the nearest handle's value is laid last.
  for (const HandleObject* handle : {static_cast<const HandleObject*>(connection.internet.get()),
                                     static_cast<const HandleObject*>(&connection),
                                     static_cast<const HandleObject*>(&request)}) {
    const Limits limits = handle->limits();
    if (limits.connect_timeout_ms) out.connect_timeout_ms = *limits.connect_timeout_ms;
    if (limits.receive_timeout_ms) out.receive_timeout_ms = *limits.receive_timeout_ms;
    if (limits.total_timeout_ms) out.total_timeout_ms = *limits.total_timeout_ms;
    if (limits.max_body_bytes)
      out.max_body_bytes = static_cast<std::size_t>(*limits.max_body_bytes);
  }
  return out;
}

HINTERNET register_handle(std::shared_ptr<HandleObject> object, HINTERNET parent) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  std::uintptr_t parent_id = id_of(parent);
  Entry* parent_entry = nullptr;
  if (parent != nullptr) {
    auto it = t.entries.find(parent_id);
    if (it == t.entries.end()) return nullptr;
    parent_entry = &it->second;
  }
  t.next_id += 4;
  std::uintptr_t id = t.next_id;
  if (parent_entry != nullptr) parent_entry->children.push_back(id);
  t.entries.emplace(id, Entry{std::move(object), parent_id, {}});
  return reinterpret_cast<HINTERNET>(id);
}

std::shared_ptr<HandleObject> find_handle(HINTERNET handle) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  auto it = t.entries.find(id_of(handle));
  return it == t.entries.end() ? nullptr : it->second.object;
}

bool close_handle(HINTERNET handle) {
  std::vector<std::shared_ptr<HandleObject>> closed;
  {
    Table& t = table();
    std::lock_guard guard(t.lock);
    std::uintptr_t id = id_of(handle);
    auto it = t.entries.find(id);
    if (it == t.entries.end()) return false;
    auto parent = t.entries.find(it->second.parent);
    if (parent != t.entries.end()) std::erase(parent->second.children, id);
    take_subtree(t, id, closed);
  }
  // A send or read still running on another thread holds its own reference to the request;
  // cancelling wakes it so that it returns promptly. The objects (and their transfers) are
  // released outside the table's lock, innermost first.
  for (auto& object : closed) {
    if (object->kind == HandleKind::kRequest)
      static_cast<RequestObject&>(*object).transfer->cancel();
    object.reset();
  }
  return true;
}

}  // namespace platform::wininet
