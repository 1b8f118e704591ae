// HeapMemory: the memory budget of one engine heap.
//
// Every block comes from malloc with the size asked for kept in a small header in front of it,
// so that the budget can count what a heap holds and a sanitizer sees each block as the
// allocator's own. The budget counts the bytes asked for (not the headers): a request that would
// take the total past the limit fails with nullptr and changes nothing, as running out of memory
// would. Every block must be released before the holder goes (the engine's tear-down releases
// all of its own). Not thread-safe: one heap, one user at a time.
#pragma once

#include <cstddef>

namespace platform::script {

class HeapMemory {
 public:
  explicit HeapMemory(std::size_t limit) : limit_(limit) {}
  HeapMemory(const HeapMemory&) = delete;
  HeapMemory& operator=(const HeapMemory&) = delete;

  // A block of at least `size` bytes aligned for any type; nullptr when the budget or the system
  // has no room. A size of 0 gives a valid block of its own.
  void* allocate(std::size_t size);
  // `ptr` (from allocate or reallocate, or nullptr) grown or shrunk to `size`, its contents kept
  // up to the smaller size. reallocate(nullptr, n) is allocate(n); reallocate(p, 0) releases p
  // and gives nullptr. On failure nullptr, and `ptr` stays valid and unchanged.
  void* reallocate(void* ptr, std::size_t size);
  // Gives the block back; nullptr is ignored.
  void release(void* ptr);

  // Bytes asked for by the blocks now held.
  std::size_t used() const { return used_; }
  std::size_t limit() const { return limit_; }

  // The three callbacks of the engine's allocation interface; `self` is the HeapMemory.
  static void* allocate_callback(void* self, std::size_t size);
  static void* reallocate_callback(void* self, void* ptr, std::size_t size);
  static void release_callback(void* self, void* ptr);

 private:
  bool fits(std::size_t more) const { return more <= limit_ - used_; }

  std::size_t used_ = 0;
  std::size_t limit_;
};

}  // namespace platform::script
