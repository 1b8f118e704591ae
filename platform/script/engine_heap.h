// An engine heap together with the memory it lives in.
#pragma once

#include <cstddef>
#include <memory>

#include "duktape.h"
#include "heap_memory.h"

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

}  // namespace platform::script
