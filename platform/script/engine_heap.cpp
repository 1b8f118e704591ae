#include "engine_heap.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace platform::script {

namespace {

// Every engine call runs protected and a heap is made from its reserve (make()), so this is
// unreachable; should it ever be reached the heap is in an undefined state and the only safe
// course is to stop.
[[noreturn]] void on_fatal(void*, const char* msg) {
  std::fprintf(stderr, "script engine: fatal error: %s\n", msg ? msg : "");
  std::abort();
}

}  // namespace

std::unique_ptr<EngineHeap> EngineHeap::make(std::size_t limit) {
  // The engine's own failure while its heap is made goes to the fatal handler, so the heap is
  // made only where it fits: in a budget that can hold it, from a reserve already taken.
  if (limit < HeapMemory::kLeastBudget) return nullptr;
  std::unique_ptr<EngineHeap> heap(new (std::nothrow) EngineHeap(limit));
  if (!heap || !heap->memory.reserve()) return nullptr;
  heap->ctx = duk_create_heap(HeapMemory::allocate_callback, HeapMemory::reallocate_callback,
                              HeapMemory::release_callback, &heap->memory, on_fatal);
  heap->memory.end_reserve();
  if (heap->ctx == nullptr) return nullptr;
  return heap;
}

EngineHeap::~EngineHeap() {
  if (ctx != nullptr) duk_destroy_heap(ctx);
}

}  // namespace platform::script
