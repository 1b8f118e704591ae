// An engine heap together with the memory budget it lives in.
#pragma once

#include <cstddef>
#include <memory>

#include "duktape.h"
#include "heap_memory.h"

namespace platform::script {

// One engine heap whose allocations come from `memory`, its budget. Destroying the holder
// destroys the heap with the engine's own tear-down, which frees every block it holds.
struct EngineHeap {
  explicit EngineHeap(std::size_t limit) : memory(limit) {}
  ~EngineHeap();
  EngineHeap(const EngineHeap&) = delete;
  EngineHeap& operator=(const EngineHeap&) = delete;

  // A new heap whose allocations may total at most `limit` bytes; nullptr when it cannot be made.
  static std::unique_ptr<EngineHeap> make(std::size_t limit);

  HeapMemory memory;
  duk_context* ctx = nullptr;
};

}  // namespace platform::script
