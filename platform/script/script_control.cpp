#include "safeurl/platform/script/script_control.h"

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "engine.h"
#include "safeurl/platform/com/com.h"
#include "safeurl/platform/encoding/ascii.h"

namespace platform::script {

namespace {

using com::DISP_E_EXCEPTION;
using com::DISP_E_TYPEMISMATCH;
using com::E_FAIL;
using com::E_INVALIDARG;
using com::E_OUTOFMEMORY;
using com::HRESULT;
using com::Member;
using com::Ref;
using com::S_OK;
using com::VARIANT;

std::atomic<std::size_t> g_memory_limit{kDefaultMemoryLimit};

// The value of an object that left the engine: an object reference whose default value is the
// engine's text of it.
class ScriptObjectValue : public com::Dispatchable<ScriptObjectValue> {
 public:
  explicit ScriptObjectValue(std::u16string text) : text_(std::move(text)) {}
  static std::span<const Member<ScriptObjectValue>> members() { return {}; }
  HRESULT default_value(VARIANT* result) {
    *result = VARIANT::from_bstr(text_);
    return S_OK;
  }

 private:
  std::u16string text_;
};

VARIANT to_variant(ScriptValue v) {
  switch (v.kind) {
    case ScriptValue::Kind::kEmpty:
      return VARIANT();
    case ScriptValue::Kind::kNull:
      return VARIANT::null();
    case ScriptValue::Kind::kBoolean:
      return VARIANT::from_bool(v.boolean);
    case ScriptValue::Kind::kInteger:
      return VARIANT::from_i4(v.integer);
    case ScriptValue::Kind::kDouble:
      return VARIANT::from_r8(v.number);
    case ScriptValue::Kind::kString:
      return VARIANT::from_bstr(std::move(v.text));
    case ScriptValue::Kind::kObject:
      return VARIANT::from_object(com::make_object<ScriptObjectValue>(std::move(v.text)));
  }
  return VARIANT();
}

// The one text argument of AddCode and Eval, converted as the runtime converts arguments. A
// text is taken out of the argument rather than copied: a document to parse arrives as one.
HRESULT text_argument(std::span<VARIANT> args, std::u16string* out) {
  if (args.size() != 1) return com::DISP_E_BADPARAMCOUNT;
  if (std::u16string* text = args[0].as_bstr()) {
    *out = std::move(*text);
    args[0].clear();
    return S_OK;
  }
  VARIANT text;
  HRESULT hr = com::VariantChangeType(&text, args[0], com::VT_BSTR);
  if (com::FAILED(hr)) return DISP_E_TYPEMISMATCH;
  *out = std::move(*text.as_bstr());
  return S_OK;
}

bool is_javascript(std::u16string_view name) {
  return encoding::ascii_iequals(name, "JavaScript") || encoding::ascii_iequals(name, "JScript");
}

class ScriptControl : public com::Dispatchable<ScriptControl> {
 public:
  explicit ScriptControl(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

  static std::span<const Member<ScriptControl>> members() {
    static const Member<ScriptControl> table[] = {
        {"Language", &ScriptControl::get_language, &ScriptControl::put_language, nullptr},
        {"AddCode", nullptr, nullptr, &ScriptControl::add_code},
        {"Eval", nullptr, nullptr, &ScriptControl::eval},
    };
    return table;
  }

  HRESULT get_language(VARIANT* result) {
    *result = VARIANT::from_bstr(language_);
    return S_OK;
  }

  HRESULT put_language(const VARIANT& value) {
    VARIANT text;
    if (com::FAILED(com::VariantChangeType(&text, value, com::VT_BSTR))) {
      return DISP_E_TYPEMISMATCH;
    }
    if (!is_javascript(*text.as_bstr())) return E_INVALIDARG;
    language_ = *text.as_bstr();
    return S_OK;
  }

  HRESULT add_code(std::span<VARIANT> args, VARIANT* result) {
    if (language_.empty()) return E_FAIL;
    std::u16string code;
    if (HRESULT hr = text_argument(args, &code); com::FAILED(hr)) return hr;
    if (!engine_->add_code_taking(std::move(code))) return failure();
    result->clear();
    return S_OK;
  }

  HRESULT eval(std::span<VARIANT> args, VARIANT* result) {
    if (language_.empty()) return E_FAIL;
    std::u16string code;
    if (HRESULT hr = text_argument(args, &code); com::FAILED(hr)) return hr;
    std::optional<ScriptValue> value = engine_->eval_taking(std::move(code));
    if (!value) return failure();
    *result = to_variant(std::move(*value));
    return S_OK;
  }

 private:
  // The code of a failed AddCode or Eval: E_OUTOFMEMORY when the engine ran out of memory,
  // DISP_E_EXCEPTION when the code threw or did not compile.
  HRESULT failure() const { return engine_->out_of_memory() ? E_OUTOFMEMORY : DISP_E_EXCEPTION; }

  std::unique_ptr<Engine> engine_;
  std::u16string language_;
};

HRESULT create_script_control(Ref<com::IDispatch>* object) {
  std::unique_ptr<Engine> engine = Engine::create(g_memory_limit.load());
  if (!engine) return E_OUTOFMEMORY;
  *object = com::make_object<ScriptControl>(std::move(engine));
  return S_OK;
}

}  // namespace

void register_component() { com::register_class(kScriptControlProgId, create_script_control); }

void set_memory_limit(std::size_t bytes) { g_memory_limit.store(bytes); }
std::size_t memory_limit() { return g_memory_limit.load(); }

}  // namespace platform::script
