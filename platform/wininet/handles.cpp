#include "safeurl/platform/wininet/handles.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "safeurl/platform/wininet/transfer.h"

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

RequestObject::RequestObject() : HandleObject(HandleKind::kRequest) {}
RequestObject::~RequestObject() = default;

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
  // The objects (and their transfers) are released outside the table's lock, innermost first.
  for (auto& object : closed) object.reset();
  return true;
}

}  // namespace platform::wininet
