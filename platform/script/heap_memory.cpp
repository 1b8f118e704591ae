#include "heap_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform::script {

namespace {

#ifdef SAFEURL_ENGINE_BLOCKS_FROM_MALLOC
constexpr bool kCarveSmallBlocks = false;
#else
constexpr bool kCarveSmallBlocks = true;
#endif

}  // namespace

HeapMemory::~HeapMemory() {
  while (chunks_ != nullptr) {
    Chunk* previous = chunks_->previous;
    std::free(chunks_);
    chunks_ = previous;
  }
}

bool HeapMemory::is_small(std::size_t size) { return kCarveSmallBlocks && size <= kSmallMax; }

bool HeapMemory::new_chunk() {
  const std::size_t bytes = next_chunk_;
  void* raw = std::malloc(bytes);
  if (raw == nullptr) return false;
  auto* chunk = static_cast<Chunk*>(raw);
  chunk->previous = chunks_;
  chunks_ = chunk;
  bump_ = static_cast<char*>(raw) + kAlign;  // the chunk link keeps the slots aligned
  bump_end_ = static_cast<char*>(raw) + bytes;
  next_chunk_ = std::min(next_chunk_ * 2, kMaxChunk);
  return true;
}

char* HeapMemory::carve(std::size_t slot) {
  if (static_cast<std::size_t>(bump_end_ - bump_) < slot && !new_chunk()) return nullptr;
  char* slot_start = bump_;
  bump_ += slot;
  return slot_start;
}

bool HeapMemory::reserve() {
  if (chunks_ != nullptr || !new_chunk()) return false;  // a fresh holder's first chunk
  from_reserve_ = true;
  return true;
}

void* HeapMemory::allocate_reserved(std::size_t size) {
  const std::size_t slot = kHeader + (size == 0 ? kAlign : (size + kAlign - 1) / kAlign * kAlign);
  if (size > kReserveBytes - kAlign || static_cast<std::size_t>(bump_end_ - bump_) < slot) {
    reserve_overflowed_ = true;
    return nullptr;
  }
  void* ptr = carve(slot) + kHeader;
  size_field(ptr) = size;
  carved_field(ptr) = 1;
  used_ += size;
  return ptr;
}

void* HeapMemory::allocate_small(std::size_t size) {
  const std::size_t c = class_of(size);
  void* ptr = nullptr;
  if (FreeBlock* block = free_[c]; block != nullptr) {
    free_[c] = block->next;
    ptr = block;
  } else {
    char* slot = carve(kHeader + (c + 1) * kAlign);
    if (slot == nullptr) return nullptr;
    ptr = slot + kHeader;
  }
  size_field(ptr) = size;
  carved_field(ptr) = 0;
  used_ += size;
  return ptr;
}

void* HeapMemory::allocate_large(std::size_t size) {
  if (size > kMaxLarge) return nullptr;
  void* raw = std::malloc(kHeader + size);
  if (raw == nullptr) return nullptr;
  void* ptr = static_cast<char*>(raw) + kHeader;
  size_field(ptr) = size;
  carved_field(ptr) = 0;
  used_ += size;
  return ptr;
}

void* HeapMemory::allocate(std::size_t size) {
  if (!fits(size)) return nullptr;
  if (from_reserve_) {
    if (void* ptr = allocate_reserved(size)) return ptr;
  }
  return is_small(size) ? allocate_small(size) : allocate_large(size);
}

void HeapMemory::release_small(void* ptr, std::size_t size) {
  auto* block = static_cast<FreeBlock*>(ptr);
  const std::size_t c = class_of(size);
  block->next = free_[c];
  free_[c] = block;
  used_ -= size;
}

void HeapMemory::release_large(void* ptr, std::size_t size) {
  used_ -= size;
  std::free(static_cast<char*>(ptr) - kHeader);
}

void HeapMemory::release(void* ptr) {
  if (ptr == nullptr) return;
  const std::size_t size = size_field(ptr);
  if (carved_field(ptr) != 0) {
    // A block of the reserve: a small one is recycled, a large one stays in its chunk.
    if (kCarveSmallBlocks && is_small(size)) {
      release_small(ptr, size);
    } else {
      used_ -= size;
    }
    return;
  }
  if (is_small(size)) {
    release_small(ptr, size);
  } else {
    release_large(ptr, size);
  }
}

void* HeapMemory::reallocate(void* ptr, std::size_t size) {
  if (ptr == nullptr) return allocate(size);
  if (size == 0) {
    release(ptr);
    return nullptr;
  }
  const std::size_t old = size_field(ptr);
  if (size > old && !fits(size - old)) return nullptr;
  const bool carved = carved_field(ptr) != 0;
  if (is_small(old) && is_small(size) && class_of(old) == class_of(size)) {
    size_field(ptr) = size;  // the slot already fits
    used_ = used_ - old + size;
    return ptr;
  }
  if (!carved && !from_reserve_ && !is_small(old) && !is_small(size)) {
    // Large to large: the system may grow the block where it stands.
    if (size > kMaxLarge) return nullptr;
    void* raw = std::realloc(static_cast<char*>(ptr) - kHeader, kHeader + size);
    if (raw == nullptr) return nullptr;
    void* out = static_cast<char*>(raw) + kHeader;
    size_field(out) = size;
    used_ = used_ - old + size;
    return out;
  }
  // Between a small and a large block, two small classes, or a block of the reserve: a new block
  // and a copy (the budget was checked above for the growth alone, as the old block goes).
  void* out = from_reserve_ ? allocate_reserved(size) : nullptr;
  if (out == nullptr) out = is_small(size) ? allocate_small(size) : allocate_large(size);
  if (out == nullptr) return nullptr;
  std::memcpy(out, ptr, std::min(old, size));
  release(ptr);
  return out;
}

void* HeapMemory::allocate_callback(void* self, std::size_t size) {
  auto* memory = static_cast<HeapMemory*>(self);
  void* out = memory->allocate(size);
  if (out == nullptr) ++memory->refusals_;
  return out;
}

void* HeapMemory::reallocate_callback(void* self, void* ptr, std::size_t size) {
  auto* memory = static_cast<HeapMemory*>(self);
  void* out = memory->reallocate(ptr, size);
  if (out == nullptr && size != 0) ++memory->refusals_;
  return out;
}

void HeapMemory::release_callback(void* self, void* ptr) {
  static_cast<HeapMemory*>(self)->release(ptr);
}

}  // namespace platform::script
