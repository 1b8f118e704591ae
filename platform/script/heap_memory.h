// HeapMemory: the memory of one engine heap, with a budget.
//
// An engine heap makes thousands of small blocks while it starts (its built-in objects and
// strings) and frees them all when it goes, and a general-purpose allocator spends much of a
// short-lived heap's life on them (measured with json_bench, a query's JSON work costs about a
// third more CPU when every block comes from malloc). So small blocks are carved one after another
// from a few large chunks and recycled through one free list per block size; larger blocks come
// from malloc behind a small header. In sanitizer builds (SAFEURL_ENGINE_BLOCKS_FROM_MALLOC) every
// block comes from malloc, so that AddressSanitizer sees each one as its own.
//
// The engine cannot survive running out of memory while its heap is being made (its fatal handler
// is all that is left then), so a heap is made from a reserve: reserve() takes the first chunk
// from the system before the heap is made, and until end_reserve() every block, small or large,
// is carved from it. A heap that cannot have its reserve is not made, and the query that wanted
// it fails instead of the process.
//
// The budget counts the bytes asked for (not the headers, the rounding or the chunks): a request
// that would take the total past the limit fails with nullptr and changes nothing, as running
// out of memory would. Every block must be released before the holder goes (the engine's own
// tear-down releases all of its blocks); the chunks go with the holder. Not thread-safe: one
// heap, one user at a time.
#pragma once

#include <cstddef>

namespace platform::script {

class HeapMemory {
 public:
  explicit HeapMemory(std::size_t limit) : limit_(limit) {}
  // Frees the chunks.
  ~HeapMemory();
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

  // Takes the reserve a heap is made from (the first chunk, kReserveBytes) and carves every
  // block from it until end_reserve(). False when the system cannot give it.
  [[nodiscard]] bool reserve();
  void end_reserve() { from_reserve_ = false; }
  // True when a block was wanted from the reserve and did not fit in it (the reserve is too small
  // for the heap it was taken for).
  bool reserve_overflowed() const { return reserve_overflowed_; }

  // How many requests of the engine (allocate_callback, reallocate_callback) have failed so far,
  // for want of budget or of system memory; a release through reallocate (size 0) is none.
  std::size_t refusals() const { return refusals_; }

  // Bytes asked for by the blocks now held.
  std::size_t used() const { return used_; }
  std::size_t limit() const { return limit_; }

  // The three callbacks of the engine's allocation interface; `self` is the HeapMemory.
  static void* allocate_callback(void* self, std::size_t size);
  static void* reallocate_callback(void* self, void* ptr, std::size_t size);
  static void release_callback(void* self, void* ptr);

 private:
  // Every block carries the size asked for in the 16 bytes in front of it.
  static constexpr std::size_t kAlign = 16;
  static constexpr std::size_t kHeader = 16;
  // Largest size a block may have, its header left out.
  static constexpr std::size_t kMaxLarge = static_cast<std::size_t>(-1) - kHeader;
  // Blocks up to this size (header excluded) are small.
  static constexpr std::size_t kSmallMax = 1024;
  static constexpr std::size_t kClasses = kSmallMax / kAlign;  // class c: (c + 1) * 16 bytes
  // The first chunk holds a fresh heap with a small script loaded (about 120 KiB).
  static constexpr std::size_t kFirstChunk = std::size_t{256} << 10;

 public:
  // The reserve a heap is made from, and the least budget a heap can be made in (a fresh heap
  // asks for about 100 KiB while it is made).
  static constexpr std::size_t kReserveBytes = kFirstChunk;
  static constexpr std::size_t kLeastBudget = std::size_t{128} << 10;

 private:
  static constexpr std::size_t kMaxChunk = std::size_t{1} << 20;

  struct FreeBlock {
    FreeBlock* next;
  };
  struct Chunk {
    Chunk* previous;
  };

  static bool is_small(std::size_t size);
  static std::size_t class_of(std::size_t size) { return size == 0 ? 0 : (size - 1) / kAlign; }
  static std::size_t& size_field(void* ptr) {
    return *reinterpret_cast<std::size_t*>(static_cast<char*>(ptr) - kHeader);
  }
  // Set for a block carved from the reserve, which is never given to free() or realloc().
  static std::size_t& carved_field(void* ptr) {
    return *reinterpret_cast<std::size_t*>(static_cast<char*>(ptr) - kHeader + sizeof(std::size_t));
  }

  bool fits(std::size_t more) const { return more <= limit_ - used_; }
  void* allocate_small(std::size_t size);
  void* allocate_large(std::size_t size);
  void release_small(void* ptr, std::size_t size);
  void release_large(void* ptr, std::size_t size);
  // A block from the reserve while it is being used; nullptr when it does not fit there.
  void* allocate_reserved(std::size_t size);
  // Takes a chunk of next_chunk_ bytes from the system and carves from it; false when it cannot.
  bool new_chunk();
  // A fresh slot of `slot` bytes (header included) from the current chunk or a new one.
  char* carve(std::size_t slot);

  std::size_t used_ = 0;
  std::size_t limit_;
  FreeBlock* free_[kClasses] = {};
  char* bump_ = nullptr;
  char* bump_end_ = nullptr;
  Chunk* chunks_ = nullptr;
  std::size_t next_chunk_ = kFirstChunk;
  bool from_reserve_ = false;
  bool reserve_overflowed_ = false;
  std::size_t refusals_ = 0;
};

}  // namespace platform::script
