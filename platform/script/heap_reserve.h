// Fresh engine heaps, made ahead of need.
//
// Making a heap (the engine's built-in objects and strings) is most of what starting an engine
// costs, and the tool starts its engines at moments where the caller waits for them. So every
// time a heap is taken, a helper thread makes the next ones (at most two) while the caller gets
// on with its work, and the next take finds one ready. A heap made ahead has never run anything
// and is handed out once: it is the same as one made on the spot, only made earlier. Heaps are
// made ahead only for the memory limit of the last take; a take with another limit makes its
// heap on the spot and drops those made for the old limit.
#pragma once

#include <cstddef>
#include <memory>

#include "duktape.h"
#include "platform/script/heap_memory.h"

namespace platform::script {

// One engine heap in memory of its own, with `memory` as its budget. The heap holds nothing but
// that memory (no native function, finaliser or outside resource is bound into it), so it ends
// when the memory is released as a whole: the engine's own tear-down (three full collections
// so that finalisers may free native resources, then freeing every object one by one) could
// have no effect outside it.
struct EngineHeap {
  explicit EngineHeap(std::size_t limit) : memory(limit) {}
  EngineHeap(const EngineHeap&) = delete;
  EngineHeap& operator=(const EngineHeap&) = delete;

  // A new heap whose allocations may total at most `limit` bytes; nullptr when it cannot be made.
  static std::unique_ptr<EngineHeap> make(std::size_t limit);

  HeapMemory memory;
  duk_context* ctx = nullptr;
};

// A heap that has never been used, with budget `limit`: one made ahead when there is one for
// that limit, else made now. nullptr when it cannot be made. Thread-safe.
std::unique_ptr<EngineHeap> take_fresh_heap(std::size_t limit);

}  // namespace platform::script
