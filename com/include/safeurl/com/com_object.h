// ComObject and the late-bound calls on automation objects.
//
// Every call binds the member name anew (no cache), then invokes it: com_set_property as a
// property put, the com_call family as a method. Text arguments and results cross as UTF-16,
// converted from and to GBK (a character GBK cannot hold comes back as "?").
//
// Failures are silent: any failure (an empty holder, an unknown member, a failing member, a
// result that does not convert) gives the empty Text, 0.0, false, an empty Variant or nothing,
// and sets this thread's last_com_error(); a success sets it to 0.
//
// Results are converted as the platform's VariantChangeType does (platform/com/variant.h):
//   a bool true gives -1 as a number and "-1" as text; an empty result gives "" / 0 / false;
//   a null result converts to nothing, so it is a failure; text gives a number only when it
//   reads as one; an object gives its default value.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "safeurl/com/variant.h"
#include "safeurl/platform/com/dispatch.h"
#include "safeurl/platform/com/ref.h"
#include "safeurl/text/text.h"

namespace safeurl {

class ComObject {
 public:
  // Holds nothing.
  ComObject() = default;
  ComObject(ComObject&&) noexcept = default;
  ComObject& operator=(ComObject&&) noexcept = default;
  // Copies go through com_copy, so that a second reference is always spelled out.
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  const platform::com::Ref<platform::com::IDispatch>& object() const { return obj_; }
  platform::com::Ref<platform::com::IDispatch>& object() { return obj_; }

 private:
  platform::com::Ref<platform::com::IDispatch> obj_;
};

// This thread's code of the last call's failure, 0 after a success (a result code of the
// runtime, platform/com/hresult.h).
std::int32_t last_com_error();

// Creates an object of the component `prog_id` (COM must be initialised on this thread). On
// success the holder's old object, if any, is released and replaced; on failure the holder is
// unchanged. True on success.
bool com_create(ComObject& obj, const Text& prog_id);

// True when the holder holds no object.
bool com_is_empty(const ComObject& obj);

// Releases the held object; the holder is then empty.
void com_clear(ComObject& obj);

// Makes `dest` a second reference to the object `src` holds (empty when `src` is empty),
// releasing what `dest` held before.
void com_copy(ComObject& dest, const ComObject& src);

// Puts property `name` to a text or a 32-bit integer. True when it succeeded (last_com_error()
// is 0).
bool com_set_property(ComObject& obj, const Text& name, const Text& value);
bool com_set_property(ComObject& obj, const Text& name, std::int32_t value);

// One argument of a call: a text, a 32-bit integer or a Variant.
//
// The object called may take a text or an array out of its arguments rather than copy it
// (platform/com/dispatch.h), so an argument the call owns is handed over as it is: a text or an
// integer (converted for the call), and a Variant passed as an rvalue, which is moved in and
// left empty (com_call(stream, "Write", std::move(bytes))). A Variant passed as an lvalue stays
// the caller's: the call gets a copy.
class ComArg {
 public:
  ComArg(const Text& t);     // NOLINT(google-explicit-constructor)
  ComArg(const char* t);     // NOLINT(google-explicit-constructor)
  ComArg(std::int32_t i);    // NOLINT(google-explicit-constructor)
  ComArg(const Variant& v);  // NOLINT(google-explicit-constructor)
  ComArg(Variant&& v);       // NOLINT(google-explicit-constructor)
  // The value to hand to the call: the argument's own, which the call may take, or for a
  // caller's Variant a copy made in *scratch.
  platform::com::VARIANT* for_call(platform::com::VARIANT* scratch) const;

 private:
  // The call's own value. Arguments travel in an initializer_list, whose elements are const;
  // the object called may still take this value, which nothing reads after the call.
  mutable platform::com::VARIANT v_;
  const platform::com::VARIANT* ref_ = nullptr;
};

// The calls, with any number of arguments in call order:
//   com_call(stream, "Open");
//   com_call(stream, "Write", bytes_variant);
//   Text t = com_call_text(engine, "Eval", "1+1");   // "2"
// com_call discards the result; the others convert it to their kind.
void com_call_list(ComObject& obj, const Text& method, std::initializer_list<ComArg> args);
Variant com_call_variant_list(ComObject& obj, const Text& method,
                              std::initializer_list<ComArg> args);
Text com_call_text_list(ComObject& obj, const Text& method, std::initializer_list<ComArg> args);
// com_call_text_list, and *as_argument set to what ComArg(the returned Text) carries, for
// passing the text on to a later call. When every character of the result has a place in GBK
// and none is zero (which would end the Text), that is the result as it came, taken over
// without converting the Text back.
Text com_call_text_list(ComObject& obj, const Text& method, std::initializer_list<ComArg> args,
                        Variant* as_argument);
double com_call_number_list(ComObject& obj, const Text& method, std::initializer_list<ComArg> args);
bool com_call_bool_list(ComObject& obj, const Text& method, std::initializer_list<ComArg> args);

template <class... Args>
void com_call(ComObject& obj, const Text& method, Args&&... args) {
  com_call_list(obj, method, {ComArg(std::forward<Args>(args))...});
}
template <class... Args>
Variant com_call_variant(ComObject& obj, const Text& method, Args&&... args) {
  return com_call_variant_list(obj, method, {ComArg(std::forward<Args>(args))...});
}
template <class... Args>
Text com_call_text(ComObject& obj, const Text& method, Args&&... args) {
  return com_call_text_list(obj, method, {ComArg(std::forward<Args>(args))...});
}
template <class... Args>
double com_call_number(ComObject& obj, const Text& method, Args&&... args) {
  return com_call_number_list(obj, method, {ComArg(std::forward<Args>(args))...});
}
template <class... Args>
bool com_call_bool(ComObject& obj, const Text& method, Args&&... args) {
  return com_call_bool_list(obj, method, {ComArg(std::forward<Args>(args))...});
}

}  // namespace safeurl
