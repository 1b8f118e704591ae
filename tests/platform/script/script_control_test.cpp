#include "safeurl/platform/script/script_control.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "engine.h"
#include "safeurl/platform/com/com.h"

namespace platform::script {
namespace {

using com::HRESULT;
using com::Ref;
using com::VARIANT;

// One script component object, driven the way the runtime's callers drive it.
class Script {
 public:
  Script() {
    com::CoInitialize(nullptr);
    hr_ = com::create_object(kScriptControlProgId, &obj_);
  }
  ~Script() {
    obj_.reset();
    com::CoUninitialize();
  }
  bool created() const { return com::SUCCEEDED(hr_) && obj_; }

  HRESULT invoke(std::u16string_view name, com::WORD flags, const VARIANT& arg, VARIANT* out) {
    com::DISPID id = 0;
    HRESULT hr = obj_->GetIDOfName(name, &id);
    if (com::FAILED(hr)) return hr;
    VARIANT args[1] = {arg};
    return obj_->Invoke(id, flags, args, out);
  }
  HRESULT put_language(std::u16string lang) {
    return invoke(u"Language", com::DISPATCH_PROPERTYPUT, VARIANT::from_bstr(std::move(lang)),
                  nullptr);
  }
  HRESULT add_code(std::u16string code) {
    VARIANT out;
    return invoke(u"AddCode", com::DISPATCH_METHOD, VARIANT::from_bstr(std::move(code)), &out);
  }
  HRESULT eval(std::u16string code, VARIANT* out) {
    return invoke(u"Eval", com::DISPATCH_METHOD, VARIANT::from_bstr(std::move(code)), out);
  }
  // The result of Eval, or a VARIANT holding the text "FAILED" when the call fails.
  VARIANT eval(std::u16string code) {
    VARIANT out;
    if (com::FAILED(eval(std::move(code), &out))) return VARIANT::from_bstr(u"FAILED");
    return out;
  }

 private:
  Ref<com::IDispatch> obj_;
  HRESULT hr_ = com::E_FAIL;
};

// The text of a value as the runtime converts it (objects through their default value).
std::u16string text_of(const VARIANT& v) {
  VARIANT t;
  if (com::FAILED(com::VariantChangeType(&t, v, com::VT_BSTR))) return u"<no text>";
  return *t.as_bstr();
}

class ScriptControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_component(); }
  void SetUp() override {
    ASSERT_TRUE(s.created());
    ASSERT_EQ(s.put_language(u"JavaScript"), com::S_OK);
  }
  Script s;
};

TEST(ScriptLanguage, AcceptsJavaScriptUnderBothNamesOnly) {
  register_component();
  for (const char16_t* name : {u"JavaScript", u"JScript", u"jscript", u"JAVASCRIPT"}) {
    Script s;
    ASSERT_TRUE(s.created());
    EXPECT_EQ(s.put_language(name), com::S_OK) << std::string(name, name + 3);
  }
  Script s;
  EXPECT_TRUE(com::FAILED(s.put_language(u"VBScript")));
  EXPECT_TRUE(com::FAILED(s.add_code(u"var a=1")));  // no language chosen yet
  VARIANT out;
  EXPECT_TRUE(com::FAILED(s.eval(u"1", &out)));
}

TEST_F(ScriptControlTest, ResultKinds) {
  struct Case {
    const char16_t* code;
    com::VARTYPE vt;
    std::u16string text;
  };
  const Case cases[] = {
      {u"1+1", com::VT_I4, u"2"},
      {u"-2147483648", com::VT_I4, u"-2147483648"},
      {u"2147483648", com::VT_R8, u"2147483648"},
      {u"0.5", com::VT_R8, u"0.5"},
      {u"1/0", com::VT_R8, u"<no text>"},
      {u"true", com::VT_BOOL, u"-1"},
      {u"'abc'", com::VT_BSTR, u"abc"},
      {u"''", com::VT_BSTR, u""},
      {u"undefined", com::VT_EMPTY, u""},
      {u"var unused = 1", com::VT_EMPTY, u""},
      {u"null", com::VT_NULL, u"<no text>"},
      {u"[1,[2,3]]", com::VT_DISPATCH, u"1,2,3"},
      {u"({a:1})", com::VT_DISPATCH, u"[object Object]"},
      {u"({toString:function(){return 'mine'}})", com::VT_DISPATCH, u"mine"},
      // A statement list gives the value of its last expression statement.
      {u"1; 2; var z = 3;", com::VT_I4, u"2"},
      {u"var k = 0; for (var i = 0; i < 4; i++) { k += i; } k", com::VT_I4, u"6"},
  };
  for (const Case& c : cases) {
    VARIANT out;
    ASSERT_EQ(s.eval(c.code, &out), com::S_OK) << std::string(c.code, c.code + 5);
    EXPECT_EQ(out.vt(), c.vt) << std::string(c.code, c.code + 5);
    if (c.vt == com::VT_R8 && c.text == u"<no text>") continue;  // no text for infinity asked
    EXPECT_EQ(text_of(out), c.text);
  }
}

TEST_F(ScriptControlTest, ObjectDefaultValueIsTakenWhenTheCallReturns) {
  VARIANT arr = s.eval(u"var arr = [1]; arr");
  ASSERT_EQ(arr.vt(), com::VT_DISPATCH);
  EXPECT_EQ(s.eval(u"arr.push(2); arr.length"), VARIANT::from_i4(2));
  EXPECT_EQ(text_of(arr), u"1");
}

TEST_F(ScriptControlTest, GlobalsPersistAcrossAddCodeAndEval) {
  ASSERT_EQ(s.add_code(u"var base = 10; function add(x) { return x + base; }"), com::S_OK);
  EXPECT_EQ(s.eval(u"add(5)"), VARIANT::from_i4(15));
  EXPECT_EQ(s.eval(u"var fromEval = 7"), VARIANT());
  EXPECT_EQ(s.eval(u"fromEval * 2"), VARIANT::from_i4(14));
  EXPECT_EQ(s.eval(u"implicitGlobal = 'g'"), VARIANT::from_bstr(u"g"));
  ASSERT_EQ(s.add_code(u"base = implicitGlobal + fromEval"), com::S_OK);
  EXPECT_EQ(s.eval(u"base"), VARIANT::from_bstr(u"g7"));
}

TEST_F(ScriptControlTest, ErrorsFailTheCallAndLeaveTheEngineUsable) {
  ASSERT_EQ(s.add_code(u"var kept = 'yes'"), com::S_OK);
  for (const char16_t* bad : {u"throw new Error('boom')", u"throw 1", u"missingFunction()", u"1 +",
                              u"var = 3", u"Symbol('s')", u"null.x"}) {
    VARIANT out;
    EXPECT_EQ(s.eval(bad, &out), com::DISP_E_EXCEPTION) << std::string(bad, bad + 5);
    if (std::u16string_view(bad) != u"Symbol('s')") {  // only its value cannot leave
      EXPECT_EQ(s.add_code(bad), com::DISP_E_EXCEPTION);
    }
  }
  // A statement list that throws part way keeps what ran before the throw.
  EXPECT_EQ(s.add_code(u"kept = 'changed'; throw 2"), com::DISP_E_EXCEPTION);
  EXPECT_EQ(s.eval(u"kept"), VARIANT::from_bstr(u"changed"));
}

TEST_F(ScriptControlTest, SurrogatePairsAndLoneSurrogatesSurviveBothWays) {
  const std::u16string face = u"\U0001F600";  // D83D DE00
  ASSERT_EQ(s.add_code(u"var face = '" + face + u"'; var lone = '\xD800x';"), com::S_OK);
  EXPECT_EQ(s.eval(u"face.length"), VARIANT::from_i4(2));
  EXPECT_EQ(s.eval(u"face.charCodeAt(0)"), VARIANT::from_i4(0xD83D));
  EXPECT_EQ(s.eval(u"face.charCodeAt(1)"), VARIANT::from_i4(0xDE00));
  EXPECT_EQ(s.eval(u"face"), VARIANT::from_bstr(face));
  EXPECT_EQ(s.eval(u"'\\uD83D\\uDE00'"), VARIANT::from_bstr(face));
  EXPECT_EQ(s.eval(u"face === '\\uD83D\\uDE00'"), VARIANT::from_bool(true));
  EXPECT_EQ(s.eval(u"lone.length"), VARIANT::from_i4(2));
  EXPECT_EQ(s.eval(u"lone"), VARIANT::from_bstr(u"\xD800x"));
  EXPECT_EQ(s.eval(u"'\u4e2d\u6587'.length"), VARIANT::from_i4(2));
  // The engine makes one 32-bit character here; it leaves as a surrogate pair.
  EXPECT_EQ(s.eval(u"String.fromCharCode(0x1F600)"), VARIANT::from_bstr(face));
}

TEST_F(ScriptControlTest, DeepNestingFailsCleanly) {
  const std::u16string brackets(100000, u'[');
  VARIANT out;
  EXPECT_EQ(s.eval(u"JSON.parse('" + brackets + u"')", &out), com::DISP_E_EXCEPTION);
  EXPECT_EQ(s.eval(brackets + std::u16string(100000, u']'), &out), com::DISP_E_EXCEPTION);
  EXPECT_EQ(s.eval(u"function r(n) { return 1 + r(n + 1); } r(0)", &out), com::DISP_E_EXCEPTION);
  EXPECT_EQ(s.eval(u"JSON.stringify(JSON.parse('[[[1]]]'))"), VARIANT::from_bstr(u"[[[1]]]"));
}

TEST(ScriptMemory, ARunawayAllocationFailsAndTheNextCallWorks) {
  register_component();
  const std::size_t old_limit = memory_limit();
  set_memory_limit(std::size_t{32} << 20);
  {
    Script s;
    ASSERT_TRUE(s.created());
    ASSERT_EQ(s.put_language(u"JavaScript"), com::S_OK);
    EXPECT_EQ(s.add_code(u"var a = 'x'; for (;;) { a += a; }"), com::E_OUTOFMEMORY);
    EXPECT_EQ(s.add_code(u"var list = []; for (;;) { list.push({n: list.length}); }"),
              com::E_OUTOFMEMORY);
    EXPECT_EQ(s.eval(u"list = null; a = null; 6 * 7"), VARIANT::from_i4(42));
    // A throw once memory is back is the code's own failure again.
    EXPECT_EQ(s.add_code(u"throw 1"), com::DISP_E_EXCEPTION);
    EXPECT_EQ(s.eval(u"new Array(1000).join('y').length"), VARIANT::from_i4(999));
  }
  set_memory_limit(old_limit);
}

TEST(ScriptEngine, MemoryInUseStaysWithinTheLimit) {
  auto engine = Engine::create(std::size_t{16} << 20);
  ASSERT_TRUE(engine);
  EXPECT_GT(engine->memory_in_use(), 0u);
  EXPECT_FALSE(engine->add_code(u"var s = []; for (;;) s.push('' + s.length + 'abcdefgh');"));
  EXPECT_LE(engine->memory_in_use(), engine->memory_limit());
  EXPECT_FALSE(engine->last_error().empty());
  EXPECT_TRUE(engine->add_code(u"s = null"));
  EXPECT_TRUE(engine->last_error().empty());
}

TEST(ScriptEngine, CompiledCodeLoadedInLaterHeapsBehavesAsCompiled) {
  clear_code_cache();
  const std::u16string code =
      u"function twice(x){return 2*x} var seed = twice(21); counter = (typeof counter) + 1;"
      u"(function(){'use strict'; if (typeof JSON.mine !== 'function') JSON.mine = twice;}());";
  for (int round = 0; round < 4; ++round) {
    auto engine = Engine::create();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->add_code(code)) << round;
    auto v = engine->eval(u"seed + ',' + twice(4) + ',' + counter + ',' + JSON.mine(5)");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, u"42,8,undefined1,10") << round;
    // The loaded code declares into the same global scope: a second add sees the first.
    ASSERT_TRUE(engine->add_code(u"var seed2 = seed + 1"));
    EXPECT_EQ(engine->eval(u"seed2")->integer, 43);
  }
  // Both repeated sources are kept: the set-up from its first sighting, the other from its
  // second. A one-off source is not, unless it is an engine's set-up.
  EXPECT_EQ(code_cache_size(), 2u);
  auto engine = Engine::create();
  EXPECT_TRUE(engine->add_code(u"var set_up = 1"));
  EXPECT_EQ(code_cache_size(), 3u);
  EXPECT_TRUE(engine->add_code(u"var once = 1"));
  EXPECT_EQ(code_cache_size(), 3u);
  EXPECT_FALSE(engine->add_code(u"throw new Error('cached or not')"));
  EXPECT_FALSE(engine->add_code(u"throw new Error('cached or not')"));
  EXPECT_FALSE(engine->add_code(u"throw new Error('cached or not')"));
}

// AddCode and Eval take their text out of the argument; a source the caches keep (the set-up
// from its first sighting, an expression from its second) still runs, and loads, as written.
TEST(ScriptControlCache, TextsTakenFromTheArgumentRunAndAreKeptAlike) {
  register_component();
  clear_code_cache();
  for (int round = 0; round < 3; ++round) {
    Script s;
    ASSERT_TRUE(s.created());
    ASSERT_EQ(s.put_language(u"JavaScript"), com::S_OK);
    ASSERT_EQ(s.add_code(u"var seed = 21 * 2"), com::S_OK);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(s.eval(u"seed + ',' + typeof seed"), VARIANT::from_bstr(u"42,number")) << round;
    }
    // An argument that is no text is converted, and left to its caller.
    VARIANT out;
    EXPECT_EQ(s.invoke(u"Eval", com::DISPATCH_METHOD, VARIANT::from_i4(7), &out), com::S_OK);
    EXPECT_EQ(out, VARIANT::from_i4(7));
  }
  EXPECT_EQ(code_cache_size(), 1u);
}

// Runs `fn` on a new thread whose stack is `stack_bytes` long.
template <class Fn>
void run_on_thread(std::size_t stack_bytes, Fn fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<Fn*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &fn), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(ScriptEngine, CreationNeedsAThreadWithEnoughStack) {
  register_component();
  bool small_created = true, large_created = false;
  run_on_thread(1 << 20, [&] { small_created = Script().created(); });
  run_on_thread(kMinStackBytes, [&] {
    Script s;
    large_created = s.created() && com::SUCCEEDED(s.put_language(u"JScript")) &&
                    s.eval(u"[1,2].length") == VARIANT::from_i4(2);
  });
  EXPECT_FALSE(small_created);
  EXPECT_TRUE(large_created);
}

// Each of the engine's recursion limits is reached before the smallest stack it accepts runs
// out: every one of these fails as a call instead of taking the process down.
TEST(ScriptEngine, RecursionLimitsFitTheSmallestStack) {
  const char16_t* deep[] = {
      u"JSON.parse(new Array(100001).join('['))",
      u"eval(new Array(100001).join('['))",
      u"var a = []; for (var i = 0; i < 100000; i++) a = [a]; String(a)",
      u"var a = []; for (var i = 0; i < 100000; i++) a = [a]; a",  // its text is taken too
      u"var o = {}; for (var i = 0; i < 100000; i++) o = {x: o}; JSON.stringify(o)",
      u"function f(n) { return [n].map(function (x) { return f(x + 1); }); } f(0)",
      u"function g(n) { return 1 + g(n + 1); } g(0)",
      u"var s = new Array(3001).join('('); eval(s + '1' + s.replace(/\\(/g, ')'))",
      u"/(a|b)*c/.test(new Array(200000).join('a'))",
  };
  run_on_thread(kMinStackBytes, [&] {
    for (const char16_t* code : deep) {
      auto engine = Engine::create();
      ASSERT_TRUE(engine);
      EXPECT_FALSE(engine->eval(code)) << std::string(code, code + 30);
      EXPECT_EQ(engine->eval(u"6 * 7")->integer, 42);
    }
  });
}

}  // namespace
}  // namespace platform::script
