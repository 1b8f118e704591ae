// JsonObject on arbitrary texts.
//
// 1. A text that parses gives a JSON text that parses again to the same JSON text (stringify is
//    stable after one round; only a document that stringifies as "null", such as 1e999, does
//    not parse again); a text that does not parse leaves the document null.
// 2. set_property then get_property returns any valid GBK value unchanged (the value is built
//    from the input as fuzz/valid_gbk.h describes), under a name chosen from a few, and
//    get_property with as_json gives a JSON string that parses back to the value.
// 3. The value as a plain member name through json_member names that one member, whatever it
//    holds: a text set under it comes back under it, and the document holds that member alone.
//
// Every engine is a whole script engine, so an input is cut to its first 4 KiB to keep each run
// short.
//
// Input: the document text, a zero byte, one byte choosing the name, then the value's bytes.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/valid_gbk.h"
#include "safeurl/json/json_object.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/text/text_ops.h"

namespace {

constexpr std::size_t kMaxInput = 4096;

constexpr const char* kNames[] = {"v", "_a1", "$", "list"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace safeurl;
  using namespace safeurl::fuzz;
  static const bool registered =
      (platform::stream::register_component(), platform::script::register_component(), true);
  (void)registered;

  Input in(data, std::min(size, kMaxInput));
  const Text document = in.next_text();

  // 1. parse, stringify, parse again.
  {
    JsonObject first;
    if (first.parse(document)) {
      const Text once = first.stringify();
      FUZZ_CHECK(!once.empty());
      JsonObject second;
      // A number too large for a double is Infinity, which JSON writes as null.
      FUZZ_CHECK(second.parse(once) == (once != "null"));
      FUZZ_CHECK(second.stringify() == once);
    } else {
      const Text none = first.stringify();
      FUZZ_CHECK(none == "null" || none.empty());
    }
  }

  // 2. set_property, get_property.
  const std::string_view rest = in.rest();
  const std::size_t pick = rest.empty() ? 0 : static_cast<unsigned char>(rest.front());
  const Text name(kNames[pick % (sizeof kNames / sizeof kNames[0])]);
  const Text value(valid_gbk(rest.empty() ? rest : rest.substr(1)));
  static JsonObject holder;
  holder.clear();
  holder.set_property(name, value);
  FUZZ_CHECK(holder.get_property(name) == value);
  FUZZ_CHECK(holder.get_type(name) == JsonType::String);
  const Text as_json = holder.get_property(name, true);
  JsonObject back;
  FUZZ_CHECK(back.parse(concat_text("{\"v\":", as_json, "}")));
  FUZZ_CHECK(back.get_property("v") == value);

  // 3. json_member. "valueOf" and "__proto__" are what they are in any script, not members.
  if (value != "valueOf" && value != "__proto__") {
    const Text member = json_member(value);
    holder.clear();
    holder.set_property(member, "x");
    FUZZ_CHECK(holder.get_property(member) == "x");
    FUZZ_CHECK(holder.get_type(member) == JsonType::String);
    JsonObject alone;
    FUZZ_CHECK(alone.parse(holder.stringify()));
    FUZZ_CHECK(alone.get_property(member) == "x");
    FUZZ_CHECK(alone.get_json("valueOf()") == holder.stringify());
  }
  return 0;
}
