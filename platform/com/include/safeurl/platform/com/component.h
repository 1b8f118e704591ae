// Dispatchable<T>: the IDispatch of a component written as a table of named members.
//
// A component derives from Dispatchable<Self> and provides
//   static std::span<const Member<Self>> members();
// Each member has an ASCII name (bound without regard to case) and up to three handlers: a
// property get, a property put and a method. Invoke picks by the flags: a put when
// DISPATCH_PROPERTYPUT is set (exactly one argument), else the method when DISPATCH_METHOD is
// set and the member has one, else the get when DISPATCH_PROPERTYGET is set and no arguments are
// given. A component may also declare, publicly,
//   HRESULT default_value(VARIANT* result);
// which answers a property get of DISPID_VALUE; without it the object has no default value.
//
//   class Counter : public Dispatchable<Counter> {
//    public:
//     static std::span<const Member<Counter>> members() {
//       static const Member<Counter> m[] = {{"Value", &Counter::get_value, nullptr, nullptr}};
//       return m;
//     }
//     HRESULT get_value(VARIANT* r) { *r = VARIANT::from_i4(n_); return S_OK; }
//    private:
//     int n_ = 0;
//   };
#pragma once

#include "safeurl/platform/cxx20.h"

#include <cstddef>
#include <span>
#include <string_view>

#include "safeurl/platform/com/dispatch.h"
#include "safeurl/platform/com/hresult.h"
#include "safeurl/platform/com/variant.h"
#include "safeurl/platform/encoding/ascii.h"

namespace platform::com {

template <class T>
struct Member {
  std::string_view name;
  HRESULT (T::*get)(VARIANT* result) = nullptr;
  HRESULT (T::*put)(const VARIANT& value) = nullptr;
  HRESULT (T::*call)(std::span<VARIANT> args, VARIANT* result) = nullptr;
};

template <class T>
class Dispatchable : public IDispatch {
 public:
  HRESULT GetIDOfName(std::u16string_view name, DISPID* id) override {
    auto table = T::members();
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (encoding::ascii_iequals(name, table[i].name)) {
        *id = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    }
    return DISP_E_UNKNOWNNAME;
  }

  HRESULT Invoke(DISPID id, WORD flags, std::span<VARIANT> args, VARIANT* result) override {
    VARIANT scratch;
    VARIANT* out = result ? result : &scratch;
    T* self = static_cast<T*>(this);
    if (id == DISPID_VALUE) {
      if ((flags & DISPATCH_PROPERTYGET) == 0 || !args.empty()) return DISP_E_MEMBERNOTFOUND;
      VARIANT v;
      HRESULT hr = self->default_value(&v);
      if (SUCCEEDED(hr)) *out = std::move(v);
      return hr;
    }
    auto table = T::members();
    if (id < 1 || static_cast<std::size_t>(id) > table.size()) return DISP_E_MEMBERNOTFOUND;
    const Member<T>& m = table[static_cast<std::size_t>(id - 1)];
    if (flags & DISPATCH_PROPERTYPUT) {
      if (!m.put) return DISP_E_MEMBERNOTFOUND;
      if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
      HRESULT hr = (self->*m.put)(args[0]);
      if (SUCCEEDED(hr)) out->clear();
      return hr;
    }
    VARIANT v;
    HRESULT hr;
    if ((flags & DISPATCH_METHOD) && m.call) {
      hr = (self->*m.call)(args, &v);
    } else if ((flags & DISPATCH_PROPERTYGET) && m.get) {
      if (!args.empty()) return DISP_E_BADPARAMCOUNT;
      hr = (self->*m.get)(&v);
    } else {
      return DISP_E_MEMBERNOTFOUND;
    }
    if (SUCCEEDED(hr)) *out = std::move(v);
    return hr;
  }

  // No default value unless the component declares its own.
  HRESULT default_value(VARIANT*) { return DISP_E_MEMBERNOTFOUND; }
};

}  // namespace platform::com
