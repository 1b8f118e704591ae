#include "json_script.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine.h"

namespace safeurl {
namespace {

using platform::script::Engine;

std::u16string wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }
std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// An engine with the JSON script loaded, after running `before` (e.g. removing the engine's own
// JSON so that the script supplies it).
std::unique_ptr<Engine> engine_with_script(std::u16string_view before = u"") {
  auto e = Engine::create();
  if (!e) return nullptr;
  if (!before.empty() && !e->add_code(before)) return nullptr;
  if (!e->add_code(wide(json_script))) return nullptr;
  return e;
}

// The text of what `code` evaluates to, or "THROWS".
std::string eval_text(Engine& e, std::string_view code) {
  auto v = e.eval(u"String(" + wide(code) + u")");
  return v ? narrow(v->text) : "THROWS";
}

TEST(JsonScript, IsOneLineOfAsciiAndLeavesTheEnginesOwnJsonInPlace) {
  for (char c : json_script) {
    ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
  }
  auto e = Engine::create();
  ASSERT_TRUE(
      e->add_code(u"var ownStringify = JSON.stringify, ownParse = JSON.parse;"
                  u"var ownDate = Date.prototype.toJSON;"));
  ASSERT_TRUE(e->add_code(wide(json_script)));
  EXPECT_EQ(eval_text(*e,
                      "JSON.stringify === ownStringify && JSON.parse === ownParse && "
                      "Date.prototype.toJSON === ownDate && !String.prototype.toJSON"),
            "true");
}

// Runs the same expressions in an engine with its own JSON and in one whose JSON comes from the
// script, and expects the same text from both.
TEST(JsonScript, SuppliedJsonAgreesWithTheEnginesOwn) {
  auto own = engine_with_script();
  auto supplied = engine_with_script(u"delete this.JSON");
  ASSERT_TRUE(own && supplied);
  ASSERT_EQ(eval_text(*supplied, "String(JSON.stringify).indexOf('native code') < 0"), "true");
  ASSERT_EQ(eval_text(*own, "String(JSON.stringify).indexOf('native code') < 0"), "false");
  const char* cases[] = {
      // Serialising.
      R"(JSON.stringify({a:1,b:[true,false,null],c:"x"}))",
      R"(JSON.stringify([]) + JSON.stringify({}) + JSON.stringify([[],{}]))",
      R"(JSON.stringify("q\"b\\s\n\t\r\b\f/"))",
      R"(JSON.stringify("\u0001\u001f\u4e2d"))",
      R"(JSON.stringify([undefined, function(){}, 1, NaN, -Infinity, -0]))",
      R"(JSON.stringify({u:undefined, f:function(){}, n:NaN, z:null, s:''}))",
      R"(JSON.stringify({a:[1,{b:2}],e:[],o:{}}, null, 2))",
      R"(JSON.stringify({a:[1,{b:2}]}, null, '--'))",
      R"(JSON.stringify([1,[2]], null, 1))",
      R"(JSON.stringify({a:1,b:2,c:{a:3,d:4}}, ['c','a']))",
      R"(JSON.stringify({a:1,b:'x',c:[2]}, function(k,v){return typeof v==='number'?v*10:v}))",
      R"(JSON.stringify({a:1}, function(k,v){return k===''?v:(this.a+1)}))",
      R"(JSON.stringify({inner:{toJSON:function(k){return 'key=' + k}}}))",
      R"(JSON.stringify(Object.create({inherited:1})))",
      R"(JSON.stringify(5) + JSON.stringify('s') + JSON.stringify(true) + JSON.stringify(null))",
      R"(typeof JSON.stringify(undefined))",
      R"(JSON.stringify({k:'v'}.toJSONString ? 'has' : 'none'))",
      // Parsing.
      R"(JSON.stringify(JSON.parse('{"a":[1,2,{"b":null}],"c":"x\\u0041\\n\\"\\\\\\/"}')))",
      R"(JSON.parse('"\\u4e2d"') === '\u4e2d')",
      R"(JSON.stringify(JSON.parse(' [ 1 ,\n 2 ] ')))",
      R"(JSON.parse('-1.5e3') + JSON.parse('0') + JSON.parse('2E-2'))",
      R"(JSON.parse('true') === true && JSON.parse('null') === null)",
      R"(JSON.stringify(JSON.parse('{"a":{"b":[[],{}]}}')))",
      R"(JSON.stringify(JSON.parse('{"a":1,"b":[2,3]}', function(k,v){
            return k==='a' ? undefined : typeof v==='number' ? v+1 : v})))",
      R"(JSON.stringify(JSON.parse('[[[[[[[[[[1]]]]]]]]]]')))",
      R"(JSON.parse('"tab\\there"').length)",
      // Rejected texts throw.
      R"((function(){var bad=['{a:1}',"{'a':1}",'alert(1)','','x=1','1+1','"open',
          'function(){}','[1,2','{"a":1}}','undefined','NaN','(1)'];
          var out=[];for(var i=0;i<bad.length;i++){
          try{JSON.parse(bad[i]);out.push('accepted')}catch(e){out.push('rejected')}}
          return out.join()})())",
      // The methods every value inherits.
      R"(({a:[1]}).toJSONString() + '[2]'.parseJSON()[0] + get__count({a:1,b:2}) +
          get__count([]) + get__count([7,8,9]))",
  };
  for (const char* code : cases) {
    const std::string want = eval_text(*own, code);
    EXPECT_NE(want, "THROWS") << code;
    EXPECT_EQ(eval_text(*supplied, code), want) << code;
  }
}

TEST(JsonScript, SuppliedJsonDetails) {
  auto e = engine_with_script(u"delete this.JSON; delete Date.prototype.toJSON");
  ASSERT_TRUE(e);
  const std::pair<const char*, const char*> cases[] = {
      {"JSON.stringify(new Date(Date.UTC(2020,0,2,3,4,5,678)))", R"("2020-01-02T03:04:05Z")"},
      {"JSON.stringify(new Date(NaN))", "null"},
      {"JSON.stringify([new String('s'), new Number(2), new Boolean(false)])", R"(["s",2,false])"},
      {R"(JSON.stringify('\u007f\u009f\u00ad\u0600\u070f\u17b4\u200c\u2028\u2060\ufeff\ufff0'))",
       R"("\u007f\u009f\u00ad\u0600\u070f\u17b4\u200c\u2028\u2060\ufeff\ufff0")"},
      {R"(JSON.parse('"a\u2028b\u0000c"').length)", "5"},
      {R"((function(){try{JSON.stringify(1, 5)}catch(e){return e.message}})())", "JSON.stringify"},
      {R"((function(){try{JSON.parse('x')}catch(e){return (e instanceof SyntaxError)+e.message}})())",
       "trueJSON.parse"},
      // A text that is script but not JSON is never run.
      {R"((function(){hit=0;try{JSON.parse('hit=1')}catch(e){}return hit})())", "0"},
      {R"((function(){hit=0;try{JSON.parse('[hit=1]')}catch(e){}return hit})())", "0"},
      {R"(JSON.stringify(JSON.parse('[' + new Array(3000).join('"x",') + '1]').length))", "3000"},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(eval_text(*e, code), want) << code;
}

}  // namespace
}  // namespace safeurl
