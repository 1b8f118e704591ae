// The handle table: the numbers handed to callers and the objects they stand for.
#include "handles.h"

#include <map>

#include "transfer.h"

namespace platform::wininet {
namespace {

// One open handle, linked to its parent and its siblings by number, so that the table changes
// by relinking alone.
struct Entry {
  std::shared_ptr<HandleObject> object;
  std::uintptr_t parent = 0;
  std::uintptr_t first_child = 0;
  std::uintptr_t next_sibling = 0;
  std::uintptr_t previous_sibling = 0;
};

// A node-based map: an entry's node is allocated before the lock is taken and freed after it is
// released, and inserting or extracting a node allocates nothing.
using Entries = std::map<std::uintptr_t, Entry>;

struct Table {
  std::mutex lock;
  std::uintptr_t next_id = 0x1000;
  Entries entries;
};

// Never destroyed: threads still inside the layer when main returns (a send, a close) use the
// table until the process ends.
Table& table() {
  static Table* const instance = new Table;
  return *instance;
}

std::uintptr_t id_of(HINTERNET handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// The innermost open handle at or under `id`: its first child's first child, and so on.
std::uintptr_t innermost(const Entries& entries, std::uintptr_t id) {
  for (std::uintptr_t child = entries.at(id).first_child; child != 0;
       child = entries.at(id).first_child)
    id = child;
  return id;
}

// Unlinks the entry of `id`, which has no children, from its parent and siblings and moves its
// node out of the table (extracting allocates nothing).
Entries::node_type take_leaf(Entries& entries, std::uintptr_t id) {
  const Entry& entry = entries.at(id);
  if (entry.previous_sibling != 0) {
    entries.at(entry.previous_sibling).next_sibling = entry.next_sibling;
  } else if (entry.parent != 0) {
    if (auto parent = entries.find(entry.parent); parent != entries.end())
      parent->second.first_child = entry.next_sibling;
  }
  if (entry.next_sibling != 0)
    entries.at(entry.next_sibling).previous_sibling = entry.previous_sibling;
  return entries.extract(id);
}

}  // namespace

RequestObject::RequestObject()
    : HandleObject(HandleKind::kRequest), transfer(std::make_unique<Transfer>()) {}
RequestObject::~RequestObject() = default;

Settings effective_settings(const RequestObject& request) {
  Settings out = settings();
  const RequestBounds& b = request.bounds;
  if (b.connect_timeout_ms) out.connect_timeout_ms = *b.connect_timeout_ms;
  if (b.receive_timeout_ms) out.receive_timeout_ms = *b.receive_timeout_ms;
  if (b.total_timeout_ms) out.total_timeout_ms = *b.total_timeout_ms;
  if (b.max_body_bytes) out.max_body_bytes = static_cast<std::size_t>(*b.max_body_bytes);
  if (b.ca_file) out.ca_file = *b.ca_file;
  if (b.ca_path) out.ca_path = *b.ca_path;
  return out;
}

HINTERNET register_handle(std::shared_ptr<HandleObject> object, HINTERNET parent) {
  Entries scratch;
  Entries::node_type node = scratch.extract(scratch.try_emplace(0).first);
  node.mapped().object = std::move(object);
  Table& t = table();
  std::lock_guard guard(t.lock);
  const std::uintptr_t parent_id = id_of(parent);
  Entry* parent_entry = nullptr;
  if (parent != nullptr) {
    auto it = t.entries.find(parent_id);
    if (it == t.entries.end()) return nullptr;  // the node is freed after the lock
    parent_entry = &it->second;
  }
  t.next_id += 4;
  const std::uintptr_t id = t.next_id;
  node.key() = id;
  Entry& entry = node.mapped();
  entry.parent = parent_id;
  if (parent_entry != nullptr) {
    entry.next_sibling = parent_entry->first_child;
    if (entry.next_sibling != 0) t.entries.at(entry.next_sibling).previous_sibling = id;
    parent_entry->first_child = id;
  }
  t.entries.insert(std::move(node));
  // A handle is a number, not an address (see wininet.h).
  return reinterpret_cast<HINTERNET>(id);  // NOLINT(performance-no-int-to-ptr)
}

std::shared_ptr<HandleObject> find_handle(HINTERNET handle) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  auto it = t.entries.find(id_of(handle));
  return it == t.entries.end() ? nullptr : it->second.object;
}

bool close_handle(HINTERNET handle) {
  // One handle at a time, innermost first, so that closing needs no memory: it runs in
  // destructors, also while an exception unwinds.
  const std::uintptr_t id = id_of(handle);
  Table& t = table();
  for (bool first = true;; first = false) {
    Entries::node_type node;
    bool last = false;
    {
      std::lock_guard guard(t.lock);
      if (!t.entries.contains(id)) return !first;
      const std::uintptr_t leaf = innermost(t.entries, id);
      last = leaf == id;
      node = take_leaf(t.entries, leaf);
    }
    // A send or read still running on another thread holds its own reference to the request;
    // cancelling wakes it so that it returns promptly. The object (and its transfer) is released
    // outside the table's lock.
    HandleObject& object = *node.mapped().object;
    if (object.kind == HandleKind::kRequest) static_cast<RequestObject&>(object).transfer->cancel();
    node = Entries::node_type();
    if (last) return true;
  }
}

}  // namespace platform::wininet
