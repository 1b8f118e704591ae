#include "safeurl/com/com_object.h"

#include <string>
#include <utility>
#include <vector>

#include "safeurl/platform/com/runtime.h"
#include "safeurl/platform/com/variant.h"
#include "safeurl/platform/encoding/gbk_utf16.h"

namespace safeurl {
namespace {

namespace pc = platform::com;

thread_local std::int32_t t_last_error = 0;

// Records the outcome of one call and says whether it succeeded.
bool record(pc::HRESULT hr) {
  t_last_error = pc::FAILED(hr) ? hr : 0;
  return pc::SUCCEEDED(hr);
}

// Binds `name` on the held object and invokes it; the outcome is recorded.
bool invoke(ComObject& obj, const Text& name, pc::WORD flags, std::initializer_list<ComArg> args,
            pc::VARIANT* result) {
  if (!obj.object()) return record(pc::E_POINTER);
  // Keep the object alive for the call even if a member drops the holder's reference.
  pc::Ref<pc::IDispatch> target = obj.object();
  pc::DISPID id = pc::DISPID_UNKNOWN;
  pc::HRESULT hr = target->GetIDOfName(platform::encoding::gbk_to_utf16(name.view()), &id);
  if (pc::FAILED(hr)) return record(hr);
  if (args.size() == 1) {
    pc::VARIANT scratch;
    hr = target->Invoke(id, flags, {args.begin()->for_call(&scratch), 1}, result);
  } else {
    std::vector<pc::VARIANT> list;
    list.reserve(args.size());
    for (const ComArg& a : args) {
      pc::VARIANT scratch;
      list.push_back(std::move(*a.for_call(&scratch)));
    }
    hr = target->Invoke(id, flags, list, result);
  }
  return record(hr);
}

// Calls `method` and converts its result to `vt` into *out; false (recorded) on any failure.
bool call_as(ComObject& obj, const Text& method, std::initializer_list<ComArg> args, pc::VARTYPE vt,
             pc::VARIANT* out) {
  pc::VARIANT result;
  if (!invoke(obj, method, pc::DISPATCH_METHOD, args, &result)) return false;
  if (result.vt() == vt) {
    *out = std::move(result);
    return true;
  }
  return record(pc::VariantChangeType(out, result, vt));
}

pc::VARIANT text_value(const Text& t) {
  return pc::VARIANT::from_bstr(platform::encoding::gbk_to_utf16(t.view()));
}

}  // namespace

ComArg::ComArg(const Text& t) : v_(text_value(t)) {}
ComArg::ComArg(const char* t) : v_(text_value(Text(t))) {}
ComArg::ComArg(std::int32_t i) : v_(pc::VARIANT::from_i4(i)) {}
ComArg::ComArg(const Variant& v) : ref_(&v.value()) {}
ComArg::ComArg(Variant&& v) : v_(std::exchange(v.value(), pc::VARIANT())) {}

pc::VARIANT* ComArg::for_call(pc::VARIANT* scratch) const {
  if (ref_ == nullptr) return &v_;
  *scratch = *ref_;
  return scratch;
}

std::int32_t last_com_error() { return t_last_error; }

bool com_create(ComObject& obj, const Text& prog_id) {
  pc::Ref<pc::IDispatch> made;
  if (!record(pc::create_object(platform::encoding::gbk_to_utf16(prog_id.view()), &made)))
    return false;
  obj.object() = std::move(made);
  return true;
}

bool com_is_empty(const ComObject& obj) { return !obj.object(); }

void com_clear(ComObject& obj) { obj.object().reset(); }

void com_copy(ComObject& dest, const ComObject& src) { dest.object() = src.object(); }

bool com_set_property(ComObject& obj, const Text& name, const Text& value) {
  return invoke(obj, name, pc::DISPATCH_PROPERTYPUT, {ComArg(value)}, nullptr);
}

bool com_set_property(ComObject& obj, const Text& name, std::int32_t value) {
  return invoke(obj, name, pc::DISPATCH_PROPERTYPUT, {ComArg(value)}, nullptr);
}

void com_call_list(ComObject& obj, const Text& method, std::initializer_list<ComArg> args) {
  invoke(obj, method, pc::DISPATCH_METHOD, args, nullptr);
}

Variant com_call_variant_list(ComObject& obj, const Text& method,
                              std::initializer_list<ComArg> args) {
  pc::VARIANT result;
  if (!invoke(obj, method, pc::DISPATCH_METHOD, args, &result)) return Variant();
  return Variant(std::move(result));
}

Text com_call_text_list(ComObject& obj, const Text& method, std::initializer_list<ComArg> args) {
  pc::VARIANT v;
  if (!call_as(obj, method, args, pc::VT_BSTR, &v)) return Text();
  std::string gbk;
  platform::encoding::utf16_to_gbk(*v.as_bstr(), &gbk);
  return Text(std::move(gbk));
}

Text com_call_text_list(ComObject& obj, const Text& method, std::initializer_list<ComArg> args,
                        Variant* as_argument) {
  pc::VARIANT v;
  if (!call_as(obj, method, args, pc::VT_BSTR, &v)) {
    *as_argument = Variant(text_value(Text()));
    return Text();
  }
  std::string gbk;
  bool all_held = false;
  platform::encoding::utf16_to_gbk(*v.as_bstr(), &gbk, &all_held);
  const std::size_t converted = gbk.size();
  Text text(std::move(gbk));
  // Converting the Text back gives the result itself unless some character became "?" or a
  // zero character ended the Text.
  const bool same = all_held && text.view().size() == converted;
  *as_argument = Variant(same ? std::move(v) : text_value(text));
  return text;
}

double com_call_number_list(ComObject& obj, const Text& method,
                            std::initializer_list<ComArg> args) {
  pc::VARIANT v;
  if (!call_as(obj, method, args, pc::VT_R8, &v)) return 0.0;
  return *v.as_r8();
}

bool com_call_bool_list(ComObject& obj, const Text& method, std::initializer_list<ComArg> args) {
  pc::VARIANT v;
  if (!call_as(obj, method, args, pc::VT_BOOL, &v)) return false;
  return *v.as_bool();
}

}  // namespace safeurl
