// IDispatch: the one object interface of the runtime. An object is reference counted and reached
// only by late binding: a caller binds a member name to a member id (GetIDOfName, every time it
// calls), then invokes that id as a property get, a property put or a method, with VARIANT
// arguments and a VARIANT result.
//
// Member id DISPID_VALUE (0) is the object's default value; a property get of it is how a
// conversion turns an object into text or a number (VariantChangeType).
#pragma once

#include "safeurl/platform/cxx20.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "safeurl/platform/com/hresult.h"

namespace platform::com {

class VARIANT;

using DISPID = std::int32_t;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_UNKNOWN = -1;

// Invoke flags; a caller may combine METHOD | PROPERTYGET ("call it, or read it").
using WORD = std::uint16_t;
inline constexpr WORD DISPATCH_METHOD = 1;
inline constexpr WORD DISPATCH_PROPERTYGET = 2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 4;

class IDispatch {
 public:
  IDispatch() = default;
  IDispatch(const IDispatch&) = delete;
  IDispatch& operator=(const IDispatch&) = delete;

  // Reference counting; Release deletes the object when the count reaches 0. Both return the
  // new count. A new object starts at 0 and is normally held by a Ref (ref.h) right away.
  std::uint32_t AddRef() { return ++refs_; }
  std::uint32_t Release() {
    std::uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // Binds `name` to a member id, comparing names without regard to ASCII case.
  // S_OK with *id set; DISP_E_UNKNOWNNAME when the object has no such member.
  virtual HRESULT GetIDOfName(std::u16string_view name, DISPID* id) = 0;

  // Invokes member `id`. `args` are the arguments in call order (first argument first); a
  // property put takes exactly one, the new value. The arguments are the call's own: a member
  // may take a text or an array out of one (leaving that argument empty) instead of copying it,
  // so a caller that needs a value after the call passes a copy. `result` may be nullptr when
  // the caller does not want it; otherwise it is replaced by the result (VT_EMPTY when there is
  // none).
  // Failures: DISP_E_MEMBERNOTFOUND (no such id, or the member cannot be invoked this way),
  // DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH (an argument does not convert),
  // DISP_E_EXCEPTION (the member itself failed, e.g. a script error), or the member's own code.
  virtual HRESULT Invoke(DISPID id, WORD flags, std::span<VARIANT> args, VARIANT* result) = 0;

 protected:
  virtual ~IDispatch() = default;

 private:
  std::atomic<std::uint32_t> refs_{0};
};

}  // namespace platform::com
