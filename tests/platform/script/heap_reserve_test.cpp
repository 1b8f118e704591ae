// Engines get heaps made ahead on a helper thread; each must be as fresh as one made on the spot.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "platform/script/engine.h"

namespace platform::script {
namespace {

// Whether `engine` has never run anything: no global of an earlier engine is visible, and the
// built-ins are untouched.
bool is_fresh(Engine& engine) {
  auto v = engine.eval(u"typeof mark + ',' + typeof Object.prototype.marked");
  return v && v->text == u"undefined,undefined";
}

void leave_marks(Engine& engine) {
  ASSERT_TRUE(engine.add_code(u"var mark = 1; Object.prototype.marked = true;"));
}

TEST(ScriptHeapReserve, EveryEngineIsFreshWhateverItsLimit) {
  const std::size_t limits[] = {kDefaultMemoryLimit, kDefaultMemoryLimit, std::size_t{8} << 20,
                                std::size_t{8} << 20, kDefaultMemoryLimit};
  for (int round = 0; round < 3; ++round) {
    for (const std::size_t limit : limits) {
      auto engine = Engine::create(limit);
      ASSERT_TRUE(engine);
      EXPECT_EQ(engine->memory_limit(), limit);
      EXPECT_TRUE(is_fresh(*engine)) << round;
      leave_marks(*engine);
      // Engines alive at once are apart from each other too.
      auto second = Engine::create(limit);
      ASSERT_TRUE(second);
      EXPECT_TRUE(is_fresh(*second));
    }
  }
  // A limit too small for any heap fails as it would on the spot, and the next engine works.
  EXPECT_FALSE(Engine::create(1024));
  EXPECT_FALSE(Engine::create(1024));
  auto engine = Engine::create();
  ASSERT_TRUE(engine);
  EXPECT_TRUE(is_fresh(*engine));
}

TEST(ScriptHeapReserve, ThreadsTakingEnginesAtOnceEachGetTheirOwn) {
  std::vector<std::thread> threads;
  std::vector<int> fresh(6, 0);
  for (std::size_t t = 0; t < fresh.size(); ++t) {
    threads.emplace_back([&fresh, t] {
      for (int k = 0; k < 20; ++k) {
        auto engine = Engine::create();
        if (!engine || !is_fresh(*engine)) return;
        if (!engine->add_code(u"var mark = 1; Object.prototype.marked = true;")) return;
        ++fresh[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int n : fresh) EXPECT_EQ(n, 20);
}

}  // namespace
}  // namespace platform::script
