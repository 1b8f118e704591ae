#include "heap_memory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace platform::script {

namespace {

// The header in front of every block: the size asked for, padded so that the block keeps
// malloc's alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(std::size_t));

std::size_t& size_field(void* block) {
  return *reinterpret_cast<std::size_t*>(static_cast<char*>(block) - kHeader);
}
void* start_of(void* block) { return static_cast<char*>(block) - kHeader; }
void* block_of(void* start) { return static_cast<char*>(start) + kHeader; }

}  // namespace

void* HeapMemory::allocate(std::size_t size) {
  if (!fits(size) || size > SIZE_MAX - kHeader) return nullptr;
  void* start = std::malloc(kHeader + size);
  if (start == nullptr) return nullptr;
  void* block = block_of(start);
  size_field(block) = size;
  used_ += size;
  return block;
}

void* HeapMemory::reallocate(void* ptr, std::size_t size) {
  if (ptr == nullptr) return allocate(size);
  if (size == 0) {
    release(ptr);
    return nullptr;
  }
  const std::size_t old = size_field(ptr);
  if ((size > old && !fits(size - old)) || size > SIZE_MAX - kHeader) return nullptr;
  void* start = std::realloc(start_of(ptr), kHeader + size);
  if (start == nullptr) return nullptr;
  void* block = block_of(start);
  size_field(block) = size;
  used_ = used_ - old + size;
  return block;
}

void HeapMemory::release(void* ptr) {
  if (ptr == nullptr) return;
  used_ -= size_field(ptr);
  std::free(start_of(ptr));
}

void* HeapMemory::allocate_callback(void* self, std::size_t size) {
  return static_cast<HeapMemory*>(self)->allocate(size);
}

void* HeapMemory::reallocate_callback(void* self, void* ptr, std::size_t size) {
  return static_cast<HeapMemory*>(self)->reallocate(ptr, size);
}

void HeapMemory::release_callback(void* self, void* ptr) {
  static_cast<HeapMemory*>(self)->release(ptr);
}

}  // namespace platform::script
