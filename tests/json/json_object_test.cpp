#include "safeurl/json/json_object.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "safeurl/platform/com/runtime.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

class JsonObjectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::script::register_component(); }
};

// A new object holding the parsed `json`.
#define PARSED(var, json) \
  JsonObject var;         \
  ASSERT_TRUE((var).parse(json)) << (json)

std::string str(const Text& t) { return t.str(); }

TEST_F(JsonObjectTest, NewObjectCreateAndClear) {
  JsonObject j;
  EXPECT_EQ(str(j.stringify()), "{}");
  EXPECT_EQ(j.get_type(), JsonType::Object);
  j.create(5);
  EXPECT_EQ(str(j.stringify()), "[]");
  EXPECT_EQ(j.get_type(), JsonType::Array);
  j.create(3);  // not a type create knows: nothing changes
  EXPECT_EQ(str(j.stringify()), "[]");
  j.create(0);
  EXPECT_EQ(str(j.stringify()), "{}");
  j.create(5);
  j.clear();
  EXPECT_EQ(str(j.stringify()), "{}");
  j.create(4);
  EXPECT_EQ(j.get_type(), JsonType::Object);
}

TEST_F(JsonObjectTest, ParseResultAndDocument) {
  struct Case {
    const char* text;
    bool ok;
    const char* doc;  // stringify afterwards
  };
  const Case cases[] = {
      {"null", false, "null"},
      {"0", true, "0"},
      {"false", true, "false"},
      {"\"s\"", true, "\"s\""},
      {"{\"k\":\"v\"}", true, "{\"k\":\"v\"}"},
      {" [1, {\"a\" : [true, null]}] ", true, "[1,{\"a\":[true,null]}]"},
      {"", false, "null"},
      {"not json", false, "null"},
      {"{a:1}", false, "null"},
      {"{'a':1}", false, "null"},
      // Valid script that is not JSON: rejected, and never run.
      {"da={\"p\":1}", false, "null"},
      {"get__count(da={\"p\":1})", false, "null"},
      {"(function(){da=[1]})()", false, "null"},
      {"1+1", false, "null"},
      // Texts that try to leave the string literal they travel in.
      {"'); da={\"p\":1}; ('", false, "null"},
      {"\\'); da={\"p\":1}; //", false, "null"},
      {"\xd5\\'); da={\"p\":1}; //", false, "null"},
      {"\x81'); da={\"p\":1}; //", false, "null"},
      {"\"a\"\n); da={\"p\":1}; //", false, "null"},
  };
  for (const Case& c : cases) {
    JsonObject j;
    EXPECT_EQ(j.parse(c.text), c.ok) << c.text;
    EXPECT_EQ(str(j.stringify()), c.doc) << c.text;
  }
}

TEST_F(JsonObjectTest, ParseReplacesTheDocumentInANewEngine) {
  JsonObject j;
  j.set_property("old", "x");
  ASSERT_TRUE(j.parse("{\"new\":1}"));
  EXPECT_FALSE(j.has_property("old"));
  EXPECT_FALSE(j.parse("{bad"));
  EXPECT_EQ(j.get_type(), JsonType::Null);
  EXPECT_TRUE(j.parse("[2]"));
  EXPECT_EQ(str(j.stringify()), "[2]");
}

TEST_F(JsonObjectTest, GetType) {
  PARSED(j, R"({"s":"x","n":1.5,"b":true,"z":null,"o":{},"a":[1],"e":[]})");
  const std::pair<const char*, JsonType> cases[] = {
      {"", JsonType::Object},     {"s", JsonType::String},
      {"n", JsonType::Number},    {"b", JsonType::Boolean},
      {"z", JsonType::Null},      {"missing", JsonType::Null},
      {"o", JsonType::Object},    {"a", JsonType::Array},
      {"e", JsonType::Array},     {"missing.deeper", JsonType::Other},
      {"a[0]", JsonType::Number}, {"(", JsonType::Other},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(j.get_type(name), type) << name;
}

TEST_F(JsonObjectTest, GetProperty) {
  PARSED(j, R"({"msg":"ok","t":true,"f":false,"n":42,"d":2.5,"z":null,"big":1e15,)"
            R"("o":{"a":1},"arr":[1,2],"cn":"\u4e2d\u6587","nested":{"deep":{"v":"w"}}})");
  const std::pair<const char*, const char*> cases[] = {
      {"msg", "ok"},
      {"missing", ""},
      {"z", ""},
      {"t", "-1"},
      {"f", "0"},
      {"n", "42"},
      {"d", "2.5"},
      {"big", "1e+015"},
      {"arr", "1,2"},
      {"arr[1]", "2"},
      {"[\"msg\"]", "ok"},
      {"cn", "\xd6\xd0\xce\xc4"},
      {"nested.deep.v", "w"},
      {"missing.deeper", ""},
      {"o", "[object Object]"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(str(j.get_property(name)), want) << name;
  EXPECT_EQ(str(j.get_property("msg", true)), "\"ok\"");
  EXPECT_EQ(str(j.get_property("o", true)), "{\"a\":1}");
  EXPECT_EQ(str(j.get_property("[\"arr\"]", true)), "[1,2]");
  EXPECT_EQ(str(j.get_property("missing", true)), "");
}

TEST_F(JsonObjectTest, TextValuesSurviveSetAndGet) {
  const char* values[] = {
      "it's",
      "back\\slash",
      "line\nfeed and\r\nreturn",
      "'\\\n'",
      "\xd6\xd0\xce\xc4",     // two Chinese characters
      "\x95\x5c",             // GBK character whose second byte is a backslash
      "\xd5\x5c'\x95\x5c\\",  // ... followed by a quote, another, and a backslash
      ("\xa1\xa1"
       "full-width space"),
      "tab\there \x01 control",
      "",
  };
  JsonObject j;
  for (const char* v : values) {
    j.set_property("v", v);
    EXPECT_EQ(str(j.get_property("v")), v);
    EXPECT_EQ(j.get_type("v"), JsonType::String);
    j.push(v, "list");
    j.set_root(v);
    EXPECT_EQ(str(j.stringify()).size() >= 2, true);
    j.create(0);
  }
  // 0x27 is never the second byte of a GBK character: after a lead byte it is a quote of its
  // own, and the lead byte that starts nothing comes back as "?".
  j.set_property("q", "\x81'x");
  EXPECT_EQ(str(j.get_property("q")), "?'x");
}

TEST_F(JsonObjectTest, ElementsAndRootTakeTextValuesLiterally) {
  JsonObject j;
  j.create(5);
  j.set_element(0, "a'b\\c");
  j.push("\x95\x5c");
  EXPECT_EQ(str(j.get_element(0)), "a'b\\c");
  EXPECT_EQ(str(j.get_element(1)), "\x95\x5c");
  j.set_root("1+1");
  EXPECT_EQ(str(j.stringify()), "\"1+1\"");
  j.set_root(R"({"a":[1,2]})", true);
  EXPECT_EQ(str(j.get_json("a")), "[1,2]");
}

TEST_F(JsonObjectTest, SetPropertyExpressions) {
  JsonObject j;
  j.set_property("o", "", true);
  EXPECT_EQ(j.get_type("o"), JsonType::Object);
  EXPECT_EQ(str(j.get_json("o")), "{}");
  j.set_property("sum", "1+2", true);
  EXPECT_EQ(j.get_number("sum"), 3);
  j.set_property_expression("j", R"({"a":[1,{"b":null}]})");
  EXPECT_EQ(str(j.get_json("j")), R"({"a":[1,{"b":null}]})");
  // A string value is run once more as script.
  j.set_property_expression("twice", "'6*7'");
  EXPECT_EQ(j.get_number("twice"), 42);
  // Assigning through an absent member changes nothing.
  j.set_property("missing.x", "v");
  j.set_number("missing.y", 1);
  EXPECT_EQ(str(j.stringify()), R"({"o":{},"sum":3,"j":{"a":[1,{"b":null}]},"twice":42})");
}

TEST_F(JsonObjectTest, NumbersAreStoredExactly) {
  JsonObject j;
  const std::pair<double, const char*> cases[] = {
      {42, "42"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1234567890123456789.0, "1234567890123456800"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
  };
  for (const auto& [value, json] : cases) {
    j.set_number("x", value);
    EXPECT_EQ(j.get_number("x"), value);
    EXPECT_EQ(str(j.get_json("x")), json);
  }
  j.set_number("x", 1.0 / 0.0);
  EXPECT_EQ(str(j.get_json("x")), "null");  // JSON has no infinity
  EXPECT_EQ(j.get_type("x"), JsonType::Number);
  j.set_property("s", "12");
  EXPECT_EQ(j.get_number("s"), 12);
  EXPECT_EQ(j.get_number("missing"), 0);
  EXPECT_EQ(j.get_number("missing.deeper"), 0);
}

TEST_F(JsonObjectTest, Count) {
  PARSED(j, R"({"e":[],"o":{},"two":{"a":1,"b":2},"l":[1,2,3],"s":"abc","n":5,"z":null,)"
            R"("deep":{"list":[[1],[2]]}})");
  const std::pair<const char*, int> cases[] = {
      {"", 8},
      {"e", 0},
      {"o", 0},
      {"two", 2},
      {"l", 3},
      {"n", 0},
      {"missing", 0},
      {"z", 0},
      {"deep.list", 2},
      {"[\"l\"]", 3},
      {"missing.deeper", 0},
  };
  for (const auto& [name, n] : cases) EXPECT_EQ(j.count(name), n) << name;
  JsonObject arr;
  arr.create(5);
  EXPECT_EQ(arr.count(), 0);
  // What a for-in loop enumerates, not a length: a sparse array counts the elements present, a
  // string its characters, and own members named like the script's two methods count less.
  arr.set_element(5, "x");
  EXPECT_EQ(arr.count(), 1);
  EXPECT_EQ(j.count("s"), 3);
  PARSED(shadowing, R"({"toJSONString":1,"a":2})");
  EXPECT_EQ(shadowing.count(), 1);
}

TEST_F(JsonObjectTest, Keys) {
  PARSED(j, R"({"a":1,"b":{"x":1,"y":2,"z":3},"e":{},"l":[5,6],)"
            R"("xtoJSONString":1,"parseJSONy":2,"q":{"a,b":1,"toJSONString":2,"c":3}})");
  struct Case {
    const char* name;
    TextArray want;
  };
  const Case cases[] = {
      {"", {"a", "b", "e", "l", "xtoJSONString", "parseJSONy", "q"}},
      // Names are joined with "," and split again; the script's two method names go.
      {"q", {"a", "b", "c"}},
      {"b", {"x", "y", "z"}},
      {"e", {}},
      {"l", {"0", "1"}},
      {"missing.deeper", {}},
  };
  for (const Case& c : cases) {
    TextArray names{"stale"};
    EXPECT_EQ(j.keys(names, c.name), c.want.count()) << c.name;
    EXPECT_EQ(names, c.want) << c.name;
  }
}

TEST_F(JsonObjectTest, Push) {
  PARSED(j, R"({"n":5,"l":[1]})");
  j.push("v", "absent");
  j.push("w", "n");
  j.push("2", "l", true);
  j.push(R"({"a":[true]})", "l", true);
  j.push("x", "missing.deeper");
  EXPECT_EQ(str(j.stringify()), R"({"n":["w"],"l":[1,2,{"a":[true]}],"absent":["v"]})");
  JsonObject doc;
  doc.push("first");  // the document itself becomes an array
  doc.push("7", "", true);
  EXPECT_EQ(str(doc.stringify()), R"(["first",7])");
}

TEST_F(JsonObjectTest, Elements) {
  PARSED(j, R"([1,"x",{"a":1},2.5,null])");
  EXPECT_EQ(str(j.get_element(0)), "1");
  EXPECT_EQ(str(j.get_element(1)), "x");
  EXPECT_EQ(str(j.get_element(3)), "2.5");
  EXPECT_EQ(str(j.get_element(4)), "");
  EXPECT_EQ(str(j.get_element(5)), "");
  EXPECT_EQ(str(j.get_element(2, "", true)), R"({"a":1})");
  EXPECT_EQ(str(j.get_element(1, "", true)), "\"x\"");
  PARSED(named, R"({"l":["p","q"],"o":{"in":[[7]]}})");
  EXPECT_EQ(str(named.get_element(1, "l")), "q");
  EXPECT_EQ(str(named.get_element(0, "o.in", true)), "[7]");
  EXPECT_EQ(str(named.get_element(0, "missing")), "");
}

TEST_F(JsonObjectTest, SetAndRemoveElements) {
  PARSED(j, R"(["x"])");
  j.set_element(3, "z");
  EXPECT_EQ(str(j.stringify()), R"(["x",null,null,"z"])");
  j.set_element(0, "[1]", true);
  EXPECT_EQ(str(j.stringify()), R"([[1],null,null,"z"])");

  struct Case {
    int index;
    const char* after;
  };
  // A negative index within the length counts from the end; outside the array nothing goes.
  const Case cases[] = {{1, "[1,3]"},          {0, "[2,3]"},    {9, "[1,2,3]"},
                        {3, "[1,2,3]"},        {-1, "[1,2]"},   {-3, "[2,3]"},
                        {-4, "[1,2,3]"},       {-5, "[1,2,3]"}, {INT32_MIN, "[1,2,3]"},
                        {INT32_MAX, "[1,2,3]"}};
  for (const Case& c : cases) {
    PARSED(arr, "[1,2,3]");
    arr.remove_element(c.index);
    EXPECT_EQ(str(arr.stringify()), c.after) << c.index;
  }
}

TEST_F(JsonObjectTest, RemoveAt) {
  struct Case {
    const char* name;
    const char* after;
  };
  const char* doc = R"({"list":[1,2,3],"a":{"b":[{"c":1},{"c":2}]},"s":"1+2","o":{"k":1}})";
  const Case cases[] = {
      {"list[1]", R"({"list":[1,3],"a":{"b":[{"c":1},{"c":2}]},"s":"1+2","o":{"k":1}})"},
      {"a.b[0]", R"({"list":[1,2,3],"a":{"b":[{"c":2}]},"s":"1+2","o":{"k":1}})"},
      {"list[-1]", R"({"list":[1,2],"a":{"b":[{"c":1},{"c":2}]},"s":"1+2","o":{"k":1}})"},
      // An index outside the array, or one that is no number, names no element.
      {"list[7]", doc},
      {"list[-4]", doc},
      {"list[x]", doc},
      {"list[]", doc},
      {"list[1.5]", doc},
      {"list[ 1]", doc},
      {"list[4294967297]", doc},
      {"list", doc},
      {"[0]", doc},
      // Only arrays lose elements: a string is not run as script, an absent member stays absent.
      {"s[0]", doc},
      {"missing[0]", doc},
      {"o[0]", doc},
  };
  for (const Case& c : cases) {
    PARSED(j, doc);
    j.remove_at(c.name);
    EXPECT_EQ(str(j.stringify()), c.after) << c.name;
  }
}

TEST_F(JsonObjectTest, HasProperty) {
  PARSED(j, R"({"e":"","zero":0,"f":false,"z":null,"o":{"in":1}})");
  const std::pair<const char*, bool> cases[] = {
      {"e", true},
      {"zero", true},
      {"f", true},
      {"o.in", true},
      {"z", false},
      {"missing", false},
      {"missing.deeper", false},
  };
  for (const auto& [name, has] : cases) EXPECT_EQ(j.has_property(name), has) << name;
}

// A plain member name goes through json_member: whatever it holds names that one member, and
// nothing of it runs, under every rule of joining names.
TEST_F(JsonObjectTest, JsonMemberNamesAnyMemberAsData) {
  const char* const names[] = {"a.b",          "it's", "back\\slash",
                               "[0]",          "",     "constructor.constructor('da.ran=1')()",
                               "\xd6\xd0\x5c'"};
  for (const char* plain : names) {
    JsonObject j;
    const Text name = json_member(plain);
    j.set_property(name, "v");
    EXPECT_EQ(str(j.get_property(name)), "v") << plain;
    EXPECT_EQ(str(j.get_json(name)), "\"v\"") << plain;
    EXPECT_EQ(j.get_type(name), JsonType::String) << plain;
    EXPECT_TRUE(j.has_property(name)) << plain;
    j.set_number(name, 2);
    EXPECT_EQ(j.get_number(name), 2) << plain;
    EXPECT_EQ(j.count(), 1) << plain;
    EXPECT_FALSE(j.has_property("ran")) << plain;
  }
  // Names keys() gives, passed back through json_member, read their own members.
  PARSED(doc, R"({"x.y":1,"constructor":2,"q'":3})");
  TextArray keys;
  ASSERT_EQ(doc.keys(keys), 3);
  int sum = 0;
  for (const Text& key : keys.items()) sum += static_cast<int>(doc.get_number(json_member(key)));
  EXPECT_EQ(sum, 6);
  // A name is code: read-only calls run it too, and what it changes stays in the engine.
  PARSED(code, R"({"x":1})");
  code.get_property("constructor.constructor('da.y=1')()");
  EXPECT_EQ(str(code.stringify()), R"({"x":1,"y":1})");
}

TEST_F(JsonObjectTest, ObjectsFromMembersAndElementsAreIndependent) {
  PARSED(j, R"({"o":{"a":1},"l":[{"x":"y"},[3]]})");
  JsonObject sub = j.get_object("o");
  EXPECT_EQ(str(sub.stringify()), R"({"a":1})");
  sub.set_property("a", "changed");
  EXPECT_EQ(str(sub.get_property("a")), "changed");
  EXPECT_EQ(str(j.get_json("o")), R"({"a":1})");

  JsonObject element = j.get_element_object(0, "l");
  EXPECT_EQ(str(element.get_property("x")), "y");
  element.clear();
  EXPECT_EQ(str(j.get_element(0, "l", true)), R"({"x":"y"})");
  EXPECT_EQ(j.get_element_object(1, "l").get_type(), JsonType::Array);

  JsonObject absent = j.get_object("missing");
  EXPECT_EQ(absent.get_type(), JsonType::Null);
  EXPECT_EQ(str(absent.stringify()), "null");
  EXPECT_EQ(str(j.get_object("[\"o\"]").stringify()), R"({"a":1})");
}

// COM initialisation counts on this thread, relative to a level held by the test so that
// uninitialisations are visible.
class ComCount {
 public:
  ComCount() : start_(count()) {
    for (int i = 0; i < kMargin; ++i) platform::com::CoInitialize(nullptr);
  }
  ~ComCount() {
    while (count() > start_) platform::com::CoUninitialize();
  }
  int delta() const { return count() - start_ - kMargin; }

 private:
  static int count() { return static_cast<int>(platform::com::co_init_count()); }
  static constexpr int kMargin = 10;
  int start_;
};

TEST_F(JsonObjectTest, CopiesShareTheEngineAndEachDestructionUninitialisesOnce) {
  ComCount com;
  {
    JsonObject a;
    EXPECT_EQ(com.delta(), 1);
    {
      JsonObject b = a.copy();
      EXPECT_EQ(com.delta(), 1);  // a copy does not initialise
      b.set_property("k", "v");
      EXPECT_EQ(str(a.get_property("k")), "v");
      a.set_number("n", 3);
      EXPECT_EQ(b.get_number("n"), 3);
      EXPECT_EQ(str(b.stringify()), R"({"k":"v","n":3})");
    }
    EXPECT_EQ(com.delta(), 0);
    EXPECT_EQ(str(a.stringify()), R"({"k":"v","n":3})");  // the engine outlives the copy
  }
  EXPECT_EQ(com.delta(), -1);
}

TEST_F(JsonObjectTest, ComInitialisationOfAQueryAndOfMemberObjects) {
  ComCount com;
  {
    JsonObject j;
    ASSERT_TRUE(j.parse(R"({"msg":"ok","o":{"a":1}})"));
    EXPECT_EQ(com.delta(), 2);  // the constructor's engine and the parse's
    EXPECT_EQ(str(j.get_property("msg")), "ok");
    { JsonObject sub = j.get_object("o"); }
    EXPECT_EQ(com.delta(), 2);  // the inner object and the returned copy are balanced
    j.remove_at("o[0]");
    EXPECT_EQ(com.delta(), 3);  // its helper object makes and parses, then is destroyed once
  }
  EXPECT_EQ(com.delta(), 2);  // a query's object leaves one initialisation behind
}

TEST_F(JsonObjectTest, WithoutTheComponentEveryOperationFails) {
  ASSERT_TRUE(platform::com::unregister_class(platform::script::kScriptControlProgId));
  {
    JsonObject j;
    EXPECT_FALSE(j.parse("{\"a\":1}"));
    EXPECT_EQ(str(j.stringify()), "");
    EXPECT_EQ(str(j.get_property("a")), "");
    EXPECT_EQ(j.get_type(), JsonType::Other);
    EXPECT_EQ(j.count(), 0);
    TextArray names{"stale"};
    EXPECT_EQ(j.keys(names), 0);
    EXPECT_EQ(names.count(), 0);
    EXPECT_EQ(j.get_object("a").get_type(), JsonType::Other);
    EXPECT_FALSE(j.out_of_memory()) << "a missing component is no want of memory";
  }
  platform::script::register_component();
  JsonObject j;
  EXPECT_TRUE(j.parse("{\"a\":1}"));
}

TEST_F(JsonObjectTest, DeepNestingFailsCleanly) {
  JsonObject j;
  EXPECT_FALSE(j.parse(std::string(100000, '[') + std::string(100000, ']')));
  EXPECT_EQ(str(j.stringify()), "null");
  EXPECT_FALSE(j.parse(std::string(100000, '{')));
  EXPECT_TRUE(j.parse("[[[1]]]"));
  EXPECT_EQ(j.count(), 1);
}

// A parse that fails for want of memory says so; one whose text is refused does not, under the
// same budget. The budget in force when a parse makes its engine is that engine's.
TEST_F(JsonObjectTest, AParseThatRunsOutOfMemorySaysSo) {
  const std::size_t old_limit = platform::script::memory_limit();
  const std::size_t small = std::size_t{1} << 20;
  const std::string big = "{\"a\":\"" + std::string(std::size_t{4} << 20, 'x') + "\"}";
  struct Outcome {
    bool parsed, out_of_memory;
  };
  const auto parse_under = [](JsonObject& j, std::size_t limit, const std::string& json) {
    platform::script::set_memory_limit(limit);
    const bool parsed = j.parse(json);
    return Outcome{parsed, j.out_of_memory()};
  };
  JsonObject j;
  const Outcome no_engine = parse_under(j, 1, "{}");
  JsonObject k;
  const Outcome ran_out = parse_under(k, small, big);
  const Outcome refused = parse_under(k, small, "{a:1}");
  const Outcome fits = parse_under(k, small, "{\"a\":1}");
  const Outcome again = parse_under(k, old_limit, big);
  platform::script::set_memory_limit(old_limit);
  EXPECT_FALSE(no_engine.parsed);
  EXPECT_TRUE(no_engine.out_of_memory);
  EXPECT_FALSE(ran_out.parsed);
  EXPECT_TRUE(ran_out.out_of_memory);
  EXPECT_FALSE(refused.parsed);
  EXPECT_FALSE(refused.out_of_memory);
  EXPECT_TRUE(fits.parsed);
  EXPECT_FALSE(fits.out_of_memory);
  EXPECT_TRUE(again.parsed) << "the object that ran out parses once memory allows";
  EXPECT_FALSE(again.out_of_memory);
}

TEST_F(JsonObjectTest, LargeDocument) {
  // About 10 MiB: an array of numbered records with Chinese text.
  std::string doc = "{\"items\":[";
  int n = 0;
  while (doc.size() < (std::size_t{10} << 20)) {
    if (n > 0) doc += ',';
    doc += "{\"id\":" + std::to_string(n) + ",\"name\":\"\xd6\xd0\xce\xc4 " + std::to_string(n) +
           "\",\"ok\":true}";
    ++n;
  }
  doc += "]}";
  JsonObject j;
  ASSERT_TRUE(j.parse(doc));
  EXPECT_EQ(j.count("items"), n);
  EXPECT_EQ(str(j.get_property("items[" + std::to_string(n - 1) + "].name")),
            "\xd6\xd0\xce\xc4 " + std::to_string(n - 1));
  EXPECT_EQ(j.stringify().size(), static_cast<int>(doc.size()));
}

// A long text reaches the engine in blocks decoded one after another; whatever falls on the
// edge of a block, the value read back is the text's own, as though it had been decoded whole.
// A text given up to parse (as the check gives its answer) goes only once the engine has it.
TEST_F(JsonObjectTest, LongTextsComeBackExactly) {
  const auto times = [](const std::string& part, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += part;
    return out;
  };
  const struct {
    const char* name;
    std::string json_value;  // as written between the quotes of the JSON text
    std::string read_back;   // what get_property gives
  } cases[] = {
      {"ASCII, quotes and backslashes", std::string(1 << 20, 'a') + R"(it's \\ \"q\")",
       std::string(1 << 20, 'a') + R"(it's \ "q")"},
      {"double-byte characters between ASCII",
       times("\xd6\xd0"
             "a",
             20000),
       times("\xd6\xd0"
             "a",
             20000)},
      {"trail bytes in the ASCII range", times("\x81\x40", 20000) + "z",
       times("\x81\x40", 20000) + "z"},
      {"lead bytes that begin no character", times("\x81\x7f\xff-", 12000),
       times("?\x7f?-", 12000)},
  };
  for (const auto& c : cases) {
    for (const std::string shift : {"", "x", "xy"}) {  // so that a block edge meets every byte
      JsonObject j;
      Text doc("{\"msg\":\"" + shift + c.json_value + "\"}");
      ASSERT_TRUE(shift == "x" ? j.parse(doc) : j.parse(std::move(doc))) << c.name;
      EXPECT_TRUE(j.get_property("msg").str() == shift + c.read_back) << c.name << shift;
    }
  }
}

}  // namespace
}  // namespace safeurl
