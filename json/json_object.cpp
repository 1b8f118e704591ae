#include "safeurl/json/json_object.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "json_script.h"
#include "safeurl/com/variant.h"
#include "safeurl/platform/com/runtime.h"
#include "safeurl/platform/encoding/ascii.h"
#include "safeurl/platform/encoding/gbk_utf16.h"
#include "safeurl/text/extract.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {

namespace {

constexpr const char* kProgId = "MSScriptControl.ScriptControl";

// True when the last call on an automation object failed for want of memory.
bool short_of_memory() { return last_com_error() == platform::com::E_OUTOFMEMORY; }

// Appends unit `u` of a single-quoted script string literal to `out` (a std::string or a
// std::u16string): a backslash or a quote escaped, a unit `as_itself` accepts as itself, and any
// other as \uXXXX.
//   a quote appends \', and a line feed that `as_itself` refuses appends \u000a.
template <bool (*as_itself)(char16_t), class String>
void append_literal_unit(char16_t u, String& out) {
  using platform::encoding::ascii_hex_digit;
  using Char = typename String::value_type;
  if (u == u'\\' || u == u'\'') {
    out.push_back(Char('\\'));
    out.push_back(static_cast<Char>(u));
  } else if (as_itself(u)) {
    out.push_back(static_cast<Char>(u));
  } else {
    const Char esc[6] = {Char('\\'),
                         Char('u'),
                         static_cast<Char>(ascii_hex_digit(u >> 12, false)),
                         static_cast<Char>(ascii_hex_digit(u >> 8, false)),
                         static_cast<Char>(ascii_hex_digit(u >> 4, false)),
                         static_cast<Char>(ascii_hex_digit(u, false))};
    out.append(esc, 6);
  }
}

// A unit that script_string's literal holds as itself: printable ASCII and DEL.
bool in_ascii_literal(char16_t u) { return u >= 0x20 && u <= 0x7F; }

// `value` as a single-quoted script string literal whose string equals the value.
//
// The value is decoded from GBK by characters first, exactly as texts are handed to the engine,
// and the literal is written in ASCII alone: 0x20 to 0x7F as itself (backslash and quote
// escaped; DEL is a legal string character), everything else as \uXXXX. So the second byte of a
// double-byte character can never be taken for a backslash or a quote, no line terminator can
// end the literal, and an answer of plain ASCII costs no more than its own size.
//   script_string("it's") == "'it\\'s'";  script_string("\xd6\xd0") == "'\\u4e2d'".
Text script_string(const Text& value) {
  const std::u16string units = platform::encoding::gbk_to_utf16(value.view());
  std::string out;
  out.reserve(units.size() + units.size() / 4 + 2);
  out.push_back('\'');
  for (char16_t u : units) append_literal_unit<in_ascii_literal>(u, out);
  out.push_back('\'');
  return Text(std::move(out));
}

// A unit that parse's string literal holds as itself: every character but a control character,
// a line terminator, a byte-order mark and a surrogate (a backslash and a quote are escaped
// before this is asked).
bool in_parse_literal(char16_t u) {
  return (u >= 0x20 && u <= 0x7F) ||
         (u >= 0xA0 && u != 0x2028 && u != 0x2029 && u != 0xFEFF && (u < 0xD800 || u > 0xDFFF));
}

// The statement of parse, `var`=JSON.parse('<text>'), as the UTF-16 text the engine is handed,
// written straight from the GBK text: a document reaches JSON.parse as a string value and never
// runs as script. The text is decoded by characters, as texts are handed to the engine, a block
// at a time (no whole decoded copy beside the statement). Each block ends just after a byte
// below 0x80, which is never a lead byte and so always ends a character (its own, or the pair it
// is the second byte of), so that the blocks decode as the whole text would. A run of double-byte
// characters longer than a block stays in one block. The statement is sized once: a character takes
// one unit unless escaped, and the escaped ones (below 0x20, a backslash, a quote) are counted.
//   parse_statement("da", "{\"a\":\"it's\"}") == u"da=JSON.parse('{\"a\":\"it\\'s\"}')"
std::u16string parse_statement(const Text& var, const Text& text) {
  constexpr std::u16string_view kOpen = u"=JSON.parse('";
  constexpr std::u16string_view kClose = u"')";
  constexpr std::size_t kBlock = std::size_t{16} << 10;
  const std::string_view bytes = text.view();
  std::size_t units = 0;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    units += b < 0x20 ? 6 : (b == '\\' || b == '\'') ? 2 : 1;
  }
  std::u16string out = platform::encoding::gbk_to_utf16(var.view());
  out.reserve(out.size() + kOpen.size() + units + kClose.size());
  out.append(kOpen);
  const auto ends_character = [&](std::size_t end) {
    return static_cast<unsigned char>(bytes[end - 1]) < 0x80;
  };
  std::u16string block;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = std::min(at + kBlock, bytes.size());
    while (end < bytes.size() && !ends_character(end)) ++end;
    platform::encoding::gbk_to_utf16(bytes.substr(at, end - at), &block);
    for (const char16_t u : block) append_literal_unit<in_parse_literal>(u, out);
    at = end;
  }
  out.append(kClose);
  return out;
}

// `value` as script source that evaluates to exactly that double.
//   number_source(0.1) == "0.1";  number_source(1e21) == "1e+21";  NaN -> "NaN".
Text number_source(double value) {
  if (std::isnan(value)) return Text("NaN");
  if (std::isinf(value)) return Text(value > 0 ? "Infinity" : "-Infinity");
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return Text(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

bool begins_with_bracket(const Text& name) { return !name.empty() && name.byte(0) == '['; }

// The index a text in brackets names: an optional "-" and decimal digits, within 32 bits; nullopt
// for anything else ("x", "", "1.5", " 1", "99999999999").
std::optional<std::int32_t> decimal_index(const Text& text) {
  const std::string_view digits = text.view();
  std::int32_t value = 0;
  const char* const end = digits.data() + digits.size();
  const auto [ptr, error] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::int32_t truncate_to_int(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return 0;
  return static_cast<std::int32_t>(std::trunc(d));
}

}  // namespace

const JsonMethods JsonObject::kMethods = {
    &JsonObject::destroy,
    &JsonObject::do_copy,
    &JsonObject::do_init,
    &JsonObject::do_parse,
    &JsonObject::do_stringify,
    &JsonObject::do_set_property,
    &JsonObject::do_set_property_expression,
    &JsonObject::do_set_number,
    &JsonObject::do_get_number,
    &JsonObject::do_get_json,
    &JsonObject::do_get_property,
    &JsonObject::do_get_object,
    &JsonObject::do_count,
    &JsonObject::do_push,
    &JsonObject::do_get_element_object,
    &JsonObject::do_get_element,
    &JsonObject::do_set_element,
    &JsonObject::do_remove_element,
    &JsonObject::do_remove_at,
    &JsonObject::do_create,
    &JsonObject::do_set_root,
    &JsonObject::do_has_property,
    &JsonObject::do_keys,
    &JsonObject::do_get_type,
    &JsonObject::do_clear,
};

const JsonMethods& JsonObject::methods() { return kMethods; }

// ---- Construction, copying, destruction ------------------------------------------------------

// What init does, but for making the engine: the first operation that needs it makes it
// (engine()), so that on a query's path only the parse's engine is made. COM is initialised here
// once, as init does.
JsonObject::JsonObject()
    : methods_(&kMethods),
      var_name_("da"),
      engine_owed_(true),
      busy_(std::make_shared<std::atomic<bool>>(false)) {
  platform::com::CoInitialize(nullptr);
}

JsonObject::JsonObject(SharedEngine, const JsonObject& source)
    : methods_(source.methods_), var_name_(source.var_name_), busy_(source.busy_) {
  com_copy(engine_, source.engine_);
}

JsonObject::JsonObject(NoEngine)
    : methods_(&kMethods), var_name_("da"), busy_(std::make_shared<std::atomic<bool>>(false)) {
  platform::com::CoInitialize(nullptr);  // its destruction uninitialises COM, as any object's
}

namespace {

// Tells standard error, once in the process, that an object or its copies met two threads at once:
// the engine runs one call at a time, and the later call did nothing.
void report_second_thread() {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  std::fputs(
      "safeurl: a JsonObject, or a copy made from it, was used by two threads at once; the later "
      "call did nothing and gave its failure result. Use an object and its copies from one "
      "thread at a time.\n",
      stderr);
}

}  // namespace

// Each public operation takes a turn: the engine an object shares with its copies runs one
// operation at a time. A thread that finds the engine held by another gets no turn, and its
// operation does nothing and gives its failure result. The common path pays one uncontended
// atomic exchange and one store; a turn taken after another thread's makes that thread's changes
// visible, so an object may pass from thread to thread.
class JsonObject::Turn {
 public:
  explicit Turn(const JsonObject& object)
      : busy_(*object.busy_), held_(!busy_.exchange(true, std::memory_order_acquire)) {
    if (!held_) report_second_thread();
  }
  ~Turn() {
    if (held_) busy_.store(false, std::memory_order_release);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  explicit operator bool() const { return held_; }

 private:
  std::atomic<bool>& busy_;
  const bool held_;
};

JsonObject::~JsonObject() { (this->*methods_->destroy)(); }

void JsonObject::release_engine() {
  com_clear(engine_);
  platform::com::CoUninitialize();
}

void JsonObject::destroy() {
  release_engine();
  var_name_ = Text();
  com_clear(engine_);
}

JsonObject JsonObject::copy() {
  const Turn turn(*this);
  return turn ? (this->*methods_->copy)() : JsonObject(NoEngine{});
}

JsonObject JsonObject::do_copy() {
  engine();  // both objects work on one engine from here on
  return JsonObject(SharedEngine{}, *this);
}

void JsonObject::init() {
  if (const Turn turn(*this); turn) (this->*methods_->init)();
}

void JsonObject::do_init() {
  platform::com::CoInitialize(nullptr);
  engine_owed_ = false;
  engine_short_ = make_engine();
}

bool JsonObject::make_engine() {
  // Each step is looked at as it ends (a read of the thread's last code, no call of its own).
  bool short_of = !com_create(engine_, kProgId) && short_of_memory();
  com_set_property(engine_, "Language", "JavaScript");
  short_of = short_of || short_of_memory();
  com_call_number(engine_, "AddCode", Text(json_script));
  short_of = short_of || short_of_memory();
  com_call_number(engine_, "Eval", concat_text("var ", var_name_, "={}"));
  return short_of || short_of_memory();
}

ComObject& JsonObject::engine() {
  if (engine_owed_) {
    engine_owed_ = false;
    engine_short_ = make_engine();
  }
  return engine_;
}

// ---- Core -------------------------------------------------------------------------------------

bool JsonObject::parse(const Text& text) {
  const Turn turn(*this);
  return turn && (this->*methods_->parse)(text);
}

bool JsonObject::parse(Text&& text) {
  const Turn turn(*this);
  if (!turn) return false;
  given_up_ = &text;
  const bool parsed = (this->*methods_->parse)(text);
  given_up_ = nullptr;
  { const Text gone = std::move(text); }  // a text that went no other way goes here
  return parsed;
}

bool JsonObject::out_of_memory() const {
  const Turn turn(*this);
  return turn && out_of_memory_;
}

bool JsonObject::do_parse(const Text& text) {
  out_of_memory_ = false;
  if (engine_owed_) {
    // The constructor's engine would be replaced now, before anything ran in it: the engine made
    // here stands for both, and COM is initialised once more, as the replacing init does, when
    // it could be made (a constructor's engine that could not be made is never replaced).
    engine_owed_ = false;
    engine_short_ = make_engine();
    if (!com_is_empty(engine_)) platform::com::CoInitialize(nullptr);
  } else if (!com_is_empty(engine_)) {
    com_clear(engine_);
    (this->*methods_->init)();
  }
  if (com_is_empty(engine_)) {
    out_of_memory_ = engine_short_;
    return false;
  }
  com_call_number(engine_, "Eval", concat_text("var ", var_name_, "=null"));
  if (engine_short_) {
    // An engine without its script or its document cannot be trusted with the text.
    out_of_memory_ = true;
    return false;
  }
  // The statement is handed over: the engine lets it go once it has its own form of it. A text
  // its caller gave up goes once the statement carries it.
  Variant statement(platform::com::VARIANT::from_bstr(parse_statement(var_name_, text)));
  if (given_up_ == &text) {
    const Text gone = std::move(*given_up_);  // moved out, then freed with `gone`
  }
  com_call_number(engine_, "AddCode", std::move(statement));
  if (short_of_memory()) {
    out_of_memory_ = true;
    return false;
  }
  const bool parsed = com_call_bool(engine_, "Eval", concat_text("null !=", var_name_));
  out_of_memory_ = !parsed && short_of_memory();
  return parsed;
}

Text JsonObject::stringify() {
  const Turn turn(*this);
  return turn ? (this->*methods_->stringify)() : Text();
}

Text JsonObject::do_stringify() {
  return com_call_text(engine(), "Eval", concat_text("JSON.stringify(", var_name_, ")"));
}

void JsonObject::create(int type) {
  if (const Turn turn(*this); turn) (this->*methods_->create)(type);
}

void JsonObject::do_create(int type) {
  if (type == 0 || type == 4) {
    com_call_number(engine(), "Eval", concat_text("var ", var_name_, "={}"));
  } else if (type == 5) {
    com_call_number(engine(), "Eval", concat_text("var ", var_name_, "=new Array()"));
  }
}

void JsonObject::clear() {
  if (const Turn turn(*this); turn) (this->*methods_->clear)();
}

void JsonObject::do_clear() { com_call(engine(), "Eval", concat_text(var_name_, "={}")); }

JsonType JsonObject::get_type(const Text& name) {
  const Turn turn(*this);
  return turn ? (this->*methods_->get_type)(name) : JsonType::Other;
}

JsonType JsonObject::do_get_type(const Text& name) {
  const Text path = name.empty() ? var_name_ : concat_text(var_name_, ".", name);
  if (com_call_bool(engine(), "Eval", concat_text(path, "==null"))) return JsonType::Null;
  const Text type = com_call_text(engine(), "Eval", concat_text("typeof (", path, ")"));
  if (type == Text("string")) return JsonType::String;
  if (type == Text("number")) return JsonType::Number;
  if (type == Text("boolean")) return JsonType::Boolean;
  if (type == Text("object")) {
    const Text json = com_call_text(engine(), "Eval", concat_text("JSON.stringify(", path, ")"));
    return !json.empty() && json.byte(0) == '[' ? JsonType::Array : JsonType::Object;
  }
  return JsonType::Other;
}

// ---- Members and elements ---------------------------------------------------------------------

namespace {

// The dot-or-bracket rule: da<name> for a name beginning with "[", else da.<name>.
Text dot_or_bracket(const Text& var, const Text& name) {
  return begins_with_bracket(name) ? concat_text(var, name) : concat_text(var, ".", name);
}

// The dot-or-document rule: da for an empty name, else da.<name>.
Text dot_or_document(const Text& var, const Text& name) {
  return name.empty() ? var : concat_text(var, ".", name);
}

}  // namespace

void JsonObject::set_property(const Text& name, const Text& value, bool is_expression) {
  if (const Turn turn(*this); turn) (this->*methods_->set_property)(name, value, is_expression);
}

void JsonObject::do_set_property(const Text& name, const Text& value, bool is_expression) {
  if (is_expression) {
    const Text expression = value.empty() ? Text("{}") : value;
    com_call(engine(), "Eval", concat_text(var_name_, ".", name, "= eval(", expression, ")"));
  } else {
    com_call(engine(), "Eval", concat_text(var_name_, ".", name, "=", script_string(value)));
  }
}

void JsonObject::set_property_expression(const Text& name, const Text& expression) {
  if (const Turn turn(*this); turn) (this->*methods_->set_property_expression)(name, expression);
}

void JsonObject::do_set_property_expression(const Text& name, const Text& expression) {
  com_call(engine(), "Eval", concat_text(var_name_, ".", name, "= eval(", expression, ")"));
}

void JsonObject::set_number(const Text& name, double value) {
  if (const Turn turn(*this); turn) (this->*methods_->set_number)(name, value);
}

void JsonObject::do_set_number(const Text& name, double value) {
  com_call(engine(), "Eval", concat_text(var_name_, ".", name, "=", number_source(value)));
}

double JsonObject::get_number(const Text& name) {
  const Turn turn(*this);
  return turn ? (this->*methods_->get_number)(name) : 0;
}

double JsonObject::do_get_number(const Text& name) {
  return com_call_number(engine(), "Eval", concat_text(var_name_, ".", name));
}

Text JsonObject::get_json(const Text& name) {
  const Turn turn(*this);
  return turn ? (this->*methods_->get_json)(name) : Text();
}

Text JsonObject::do_get_json(const Text& name) {
  return com_call_text(engine(), "Eval", concat_text("JSON.stringify(", var_name_, ".", name, ")"));
}

Text JsonObject::get_property(const Text& name, bool as_json) {
  const Turn turn(*this);
  return turn ? (this->*methods_->get_property)(name, as_json) : Text();
}

Text JsonObject::do_get_property(const Text& name, bool as_json) {
  const Text path = dot_or_bracket(var_name_, name);
  if (as_json) return com_call_text(engine(), "Eval", concat_text("JSON.stringify(", path, ")"));
  if (com_is_empty(engine())) return Text();
  if ((this->*methods_->get_type)(name) == JsonType::Number) {
    return to_text((this->*methods_->get_number)(name));
  }
  return com_call_text(engine(), "Eval", path);
}

JsonObject JsonObject::get_object(const Text& name) {
  const Turn turn(*this);
  return turn ? (this->*methods_->get_object)(name) : JsonObject(NoEngine{});
}

JsonObject JsonObject::do_get_object(const Text& name) {
  JsonObject inner;
  const Text json = com_call_text(
      engine(), "Eval", concat_text("JSON.stringify(", dot_or_bracket(var_name_, name), ")"));
  (inner.*inner.methods_->parse)(json);
  return (inner.*inner.methods_->copy)();
}

std::int32_t JsonObject::count(const Text& name) {
  const Turn turn(*this);
  return turn ? (this->*methods_->count)(name) : 0;
}

std::int32_t JsonObject::do_count(const Text& name) {
  const Text path = name.empty() ? var_name_ : dot_or_bracket(var_name_, name);
  const std::int32_t n =
      truncate_to_int(com_call_number(engine(), "Eval", concat_text("get__count(", path, ")")));
  // Nothing to enumerate (null, an absent member) would count below zero.
  return n < 0 ? 0 : n;
}

void JsonObject::push(const Text& value, const Text& name, bool raw) {
  if (const Turn turn(*this); turn) (this->*methods_->push)(value, name, raw);
}

void JsonObject::do_push(const Text& value, const Text& name, bool raw) {
  const Text path = dot_or_document(var_name_, name);
  com_call(engine(), "Eval",
           concat_text("if(Object.prototype.toString.call(", path, ")!=='[object Array]'){", path,
                       "=new Array()}", path, ".push(", raw ? value : script_string(value), ")"));
}

JsonObject JsonObject::get_element_object(std::int32_t index, const Text& name) {
  const Turn turn(*this);
  return turn ? (this->*methods_->get_element_object)(index, name) : JsonObject(NoEngine{});
}

JsonObject JsonObject::do_get_element_object(std::int32_t index, const Text& name) {
  JsonObject inner;
  const Text json = com_call_text(engine(), "Eval",
                                  concat_text("JSON.stringify(", dot_or_document(var_name_, name),
                                              "[", to_text(static_cast<int>(index)), "])"));
  (inner.*inner.methods_->parse)(json);
  return (inner.*inner.methods_->copy)();
}

Text JsonObject::get_element(std::int32_t index, const Text& name, bool as_json) {
  const Turn turn(*this);
  return turn ? (this->*methods_->get_element)(index, name, as_json) : Text();
}

Text JsonObject::do_get_element(std::int32_t index, const Text& name, bool as_json) {
  const Text element =
      concat_text(dot_or_document(var_name_, name), "[", to_text(static_cast<int>(index)), "]");
  if (as_json) return com_call_text(engine(), "Eval", concat_text("JSON.stringify(", element, ")"));
  return com_call_text(engine(), "Eval", element);
}

void JsonObject::set_element(std::int32_t index, const Text& value, bool raw) {
  if (const Turn turn(*this); turn) (this->*methods_->set_element)(index, value, raw);
}

void JsonObject::do_set_element(std::int32_t index, const Text& value, bool raw) {
  com_call(engine(), "Eval",
           concat_text(var_name_, "[", to_text(static_cast<int>(index)),
                       "]=", raw ? value : script_string(value)));
}

void JsonObject::remove_element(std::int32_t index) {
  if (const Turn turn(*this); turn) (this->*methods_->remove_element)(index);
}

void JsonObject::do_remove_element(std::int32_t index) {
  // splice alone would take an index before the start as 0 and remove the first element: an
  // index outside -length .. length-1 removes nothing.
  const Text i = to_text(static_cast<int>(index));
  com_call(engine(), "Eval",
           concat_text("if(", i, ">=-", var_name_, ".length&&", i, "<", var_name_, ".length){",
                       var_name_, ".splice(", i, ",1)}"));
}

void JsonObject::remove_at(const Text& name) {
  if (const Turn turn(*this); turn) (this->*methods_->remove_at)(name);
}

void JsonObject::do_remove_at(const Text& name) {
  const Text base = text_before(name, "[");
  const std::optional<std::int32_t> index = decimal_index(text_between(name, "[", "]"));
  if (!index) return;  // "list[x]" names no element: nothing is removed
  JsonObject rebuilt;
  (rebuilt.*rebuilt.methods_->parse)((this->*methods_->get_property)(base, true));
  // Only an array has elements to remove. Writing anything else back would turn an absent
  // member into null and run a string member's text as script.
  if ((rebuilt.*rebuilt.methods_->get_type)(Text()) != JsonType::Array) return;
  (rebuilt.*rebuilt.methods_->remove_element)(*index);
  (this->*methods_->set_property_expression)(base, (rebuilt.*rebuilt.methods_->stringify)());
}

void JsonObject::set_root(const Text& value, bool raw) {
  if (const Turn turn(*this); turn) (this->*methods_->set_root)(value, raw);
}

void JsonObject::do_set_root(const Text& value, bool raw) {
  com_call_bool(engine(), "Eval", concat_text(var_name_, "=", raw ? value : script_string(value)));
}

bool JsonObject::has_property(const Text& name) {
  const Turn turn(*this);
  return turn && (this->*methods_->has_property)(name);
}

bool JsonObject::do_has_property(const Text& name) {
  return com_call_bool(engine(), "Eval", concat_text(var_name_, ".", name, " !=null"));
}

Text json_member(const Text& member) {
  return concat_text("valueOf()[", script_string(member), "]");
}

std::int32_t JsonObject::keys(TextArray& names, const Text& name) {
  const Turn turn(*this);
  if (!turn) {
    names.clear();
    return 0;
  }
  return (this->*methods_->keys)(names, name);
}

std::int32_t JsonObject::do_keys(TextArray& names, const Text& name) {
  const Text path = name.empty() ? var_name_ : dot_or_bracket(var_name_, name);
  const Text joined =
      com_call_text(engine(), "Eval",
                    concat_text("var ary=''; for (var key in ", path, ") {ary=ary+ key+','; }"));
  Variant discarded = com_call_variant(engine(), "Eval", "ary=null");
  variant_clear(discarded);
  // The two methods every value inherits are dropped as whole names, so that a member whose
  // name merely contains one of them keeps its name.
  const TextArray all = split_text(joined, ",");
  names.clear();
  for (const Text& key : all.items()) {
    if (key == Text("toJSONString") || key == Text("parseJSON")) continue;
    names.append(key);
  }
  return names.count();
}

}  // namespace safeurl
