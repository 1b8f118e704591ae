/*
 * Exercises a budgeted allocator through allocate, reallocate and release, checking after the
 * calls that block contents survive and that used() equals the sum of the sizes asked for. Blocks
 * are filled with a seeded byte pattern and read back later, so a lost, shifted or overwritten
 * byte shows up. One test walks chosen size steps, one works at the edge of the budget, and one
 * runs random traffic against its own record of the blocks.
 */
#include "heap_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace platform::script {
namespace {

bool aligned(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t) == 0;
}

void fill(void* p, std::size_t n, unsigned char seed) {
  auto* bytes = static_cast<unsigned char*>(p);
  // Seed 3 gives 3, 10, 17 and so on, wrapping at 256. As 7 is odd, the values repeat only every
  // 256 bytes, so contents copied from a slightly wrong offset do not match.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
}

bool holds(const void* p, std::size_t n, unsigned char seed) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] != static_cast<unsigned char>(seed + i * 7)) return false;
  }
  return true;
}

// Every move between sizes (growing and shrinking, small and large) keeps the contents and the
// count of bytes asked for.
TEST(ScriptHeapMemory, ReallocationKeepsContentsAcrossEverySizeStep) {
  struct Step {
    std::size_t from, to;
  };
  const Step steps[] = {{0, 1},       {1, 16},         {16, 17},        {17, 1024}, {1024, 1025},
                        {1025, 5000}, {5000, 1 << 20}, {1 << 20, 3000}, {3000, 40}, {40, 8}};
  HeapMemory memory(std::size_t{64} << 20);
  for (const Step& step : steps) {
    void* p = memory.allocate(step.from);
    ASSERT_NE(p, nullptr) << step.from;
    EXPECT_TRUE(aligned(p));
    EXPECT_EQ(memory.used(), step.from);
    fill(p, step.from, 3);
    void* q = memory.reallocate(p, step.to);
    ASSERT_NE(q, nullptr) << step.from << " -> " << step.to;
    EXPECT_TRUE(aligned(q));
    // Only the part common to both sizes has known contents; bytes gained by growing are
    // unspecified until filled.
    EXPECT_TRUE(holds(q, std::min(step.from, step.to), 3)) << step.from << " -> " << step.to;
    EXPECT_EQ(memory.used(), step.to);
    fill(q, step.to, 5);  // the whole new size is usable
    memory.release(q);
    EXPECT_EQ(memory.used(), 0u);
  }
  void* a = memory.allocate(0);
  void* b = memory.allocate(0);
  EXPECT_TRUE(a != nullptr && b != nullptr && a != b);  // blocks of their own
  memory.release(a);
  memory.release(b);
  // A null block makes reallocate act as allocate.
  void* p = memory.reallocate(nullptr, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memory.reallocate(p, 0), nullptr);  // releases
  EXPECT_EQ(memory.used(), 0u);
  memory.release(nullptr);
}

// With 500 and 6000 in use, 3500 bytes are left, so each refused call asks for exactly one too
// many. A reallocation is charged its new size in place of its old one: 6000 + 4001 and 500 + 9501
// both come to 10001.
TEST(ScriptHeapMemory, RequestsPastTheBudgetFailAndChangeNothing) {
  HeapMemory memory(10000);
  void* small = memory.allocate(500);
  void* large = memory.allocate(6000);
  ASSERT_TRUE(small && large);
  fill(small, 500, 1);
  fill(large, 6000, 2);
  EXPECT_EQ(memory.allocate(3501), nullptr);
  EXPECT_EQ(memory.reallocate(small, 4001), nullptr);  // small to large, past the budget
  EXPECT_EQ(memory.reallocate(large, 9501), nullptr);  // large to large, past the budget
  EXPECT_EQ(memory.used(), 6500u);
  EXPECT_TRUE(holds(small, 500, 1));
  EXPECT_TRUE(holds(large, 6000, 2));
  // Exactly up to the limit is allowed, and shrinking always is.
  void* rest = memory.allocate(3500);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(memory.used(), 10000u);
  large = memory.reallocate(large, 10);
  ASSERT_NE(large, nullptr);
  EXPECT_TRUE(holds(large, 10, 2));
  // 500 + 10 + 3500: shrinking gives the difference back to the budget.
  EXPECT_EQ(memory.used(), 4010u);
  for (void* p : {small, large, rest}) memory.release(p);
  EXPECT_EQ(memory.used(), 0u);
}

// Random traffic of every kind against a record of what each block must hold.
TEST(ScriptHeapMemory, RandomTrafficKeepsEveryBlockIntact) {
  struct Block {
    void* p;
    std::size_t size;
    unsigned char seed;
  };
  // The fixed seed makes each run repeat the same traffic, so a failing round can be reproduced.
  std::mt19937 rng(12345);
  HeapMemory memory(std::size_t{256} << 20);
  std::vector<Block> blocks;
  std::size_t expected_used = 0;
  const auto random_size = [&] {
    const unsigned kind = rng() % 8;
    // One size in eight falls in 1025 to 71024; the others are 0 to 1099, so zero-byte blocks
    // occur too.
    return kind == 0 ? 1025 + rng() % 70000 : rng() % 1100;
  };
  for (int round = 0; round < 20000; ++round) {
    const unsigned op = rng() % 3;
    if (op == 0 || blocks.empty()) {
      const std::size_t size = random_size();
      void* p = memory.allocate(size);
      ASSERT_NE(p, nullptr);
      const auto seed = static_cast<unsigned char>(rng());
      fill(p, size, seed);
      blocks.push_back({p, size, seed});
      expected_used += size;
    } else {
      const std::size_t i = rng() % blocks.size();
      Block& b = blocks[i];
      ASSERT_TRUE(holds(b.p, b.size, b.seed)) << round;
      expected_used -= b.size;
      if (op == 1) {
        // The added 1 keeps the size above zero, since reallocating to 0 releases the block and
        // returns null, which the next check would take for a failure.
        const std::size_t size = random_size() + 1;
        void* q = memory.reallocate(b.p, size);
        ASSERT_NE(q, nullptr);
        ASSERT_TRUE(holds(q, std::min(b.size, size), b.seed)) << round;
        // Refilled over the full new size, because a grown block's tail does not carry the pattern
        // yet.
        fill(q, size, b.seed);
        b = {q, size, b.seed};
        expected_used += size;
      } else {
        memory.release(b.p);
        // The last block takes the freed slot, so b no longer names the released block from here
        // on.
        blocks[i] = blocks.back();
        blocks.pop_back();
      }
    }
    ASSERT_EQ(memory.used(), expected_used);
  }
  for (const Block& b : blocks) {
    EXPECT_TRUE(holds(b.p, b.size, b.seed));
    memory.release(b.p);
  }
  EXPECT_EQ(memory.used(), 0u);
}

}  // namespace
}  // namespace platform::script
