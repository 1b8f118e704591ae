// Every engine gets a heap of its own: nothing of an earlier or a concurrent engine shows in it.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"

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

TEST(ScriptEngineHeap, EveryEngineIsFreshWhateverItsLimit) {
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
  // A limit too small for any heap fails, and the next engine works.
  EXPECT_FALSE(Engine::create(1024));
  EXPECT_FALSE(Engine::create(1024));
  auto engine = Engine::create();
  ASSERT_TRUE(engine);
  EXPECT_TRUE(is_fresh(*engine));
}

TEST(ScriptEngineHeap, ThreadsTakingEnginesAtOnceEachGetTheirOwnAndShareCompiledCode) {
  std::vector<std::thread> threads;
  std::vector<int> fresh(6, 0);
  for (std::size_t t = 0; t < fresh.size(); ++t) {
    threads.emplace_back([&fresh, t] {
      for (int k = 0; k < 20; ++k) {
        auto engine = Engine::create();
        if (!engine || !is_fresh(*engine)) return;
        // The same sources on every thread: the kept compiled forms are shared by all of them.
        if (!engine->add_code(u"var mark = 1; Object.prototype.marked = true;")) return;
        const auto v = engine->eval(u"mark + 1");
        if (!v || v->integer != 2) return;
        ++fresh[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int n : fresh) EXPECT_EQ(n, 20);
}

// Every field of a result, or the error of a failed call, as one text.
std::string describe(const std::optional<ScriptValue>& v, const Engine& engine) {
  const auto units = [](const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += std::to_string(static_cast<unsigned>(c)) + " ";
    return out;
  };
  if (!v) return "failed: " + units(engine.last_error());
  return std::to_string(static_cast<int>(v->kind)) + "/" + std::to_string(v->boolean) + "/" +
         std::to_string(v->integer) + "/" + std::to_string(v->number) + "/" + units(v->text);
}

// Evaluated sources are compiled once and loaded from then on; what they give must not change.
TEST(ScriptEvalCache, RepeatedSourcesGiveWhatTheirFirstRunGave) {
  clear_code_cache();
  const std::u16string sources[] = {
      u"var da = {msg: 'ok', n: 2}",  // a declaration, landing in the global scope
      u"da.msg",
      u"typeof (da.n)",
      u"da.n * 0.5",
      u"da.n + 1",
      u"null != da",
      u"[da.msg, da.n]",
      u"if (da.n > 1) { 'big' } else { 'small' }",
      u"var later = da.n; later",
      u"undefined_name + 1",  // throws
      u"'\u4e2d' + String.fromCharCode(0xD83D, 0xDE00)",
  };
  std::vector<std::string> first;
  for (int round = 0; round < 4; ++round) {
    auto engine = Engine::create();
    ASSERT_TRUE(engine);
    for (std::size_t i = 0; i < std::size(sources); ++i) {
      auto v = engine->eval(sources[i]);
      const std::string seen = describe(v, *engine);
      if (round == 0) {
        first.push_back(seen);
      } else {
        EXPECT_EQ(seen, first[i]) << "source " << i << ", round " << round;
      }
    }
    EXPECT_EQ(engine->eval(u"later")->integer, 2);
  }
  EXPECT_EQ(code_cache_size(), 0u);  // add_code's own cache is apart
}

}  // namespace
}  // namespace platform::script
