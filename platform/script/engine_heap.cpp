#include "engine_heap.h"

#include <cstdio>
#include <cstdlib>

namespace platform::script {

namespace {

// Every engine call runs protected, so this is unreachable; should it ever be reached the heap
// is in an undefined state and the only safe course is to stop.
[[noreturn]] void on_fatal(void*, const char* msg) {
  std::fprintf(stderr, "script engine: fatal error: %s\n", msg ? msg : "");
  std::abort();
}

}  // namespace

std::unique_ptr<EngineHeap> EngineHeap::make(std::size_t limit) {
  auto heap = std::make_unique<EngineHeap>(limit);
  heap->ctx = duk_create_heap(HeapMemory::allocate_callback, HeapMemory::reallocate_callback,
                              HeapMemory::release_callback, &heap->memory, on_fatal);
  if (heap->ctx == nullptr) return nullptr;
  return heap;
}

EngineHeap::~EngineHeap() {
  if (ctx != nullptr) duk_destroy_heap(ctx);
}

}  // namespace platform::script
