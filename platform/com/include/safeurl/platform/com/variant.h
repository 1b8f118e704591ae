// VARIANT: the one value type that crosses the late-bound interface.
//
// It holds one of: empty (VT_EMPTY, the default), null (VT_NULL), bool (VT_BOOL), 32-bit integer
// (VT_I4), double (VT_R8), text (VT_BSTR, UTF-16), a one-dimensional array of unsigned bytes with
// its lower bound (VT_ARRAY | VT_UI1), or an object reference (VT_DISPATCH, possibly null).
// It is a value: copying copies the text or the array and adds a reference to the object.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "safeurl/platform/com/dispatch.h"
#include "safeurl/platform/com/hresult.h"
#include "safeurl/platform/com/ref.h"

namespace platform::com {

using VARTYPE = std::uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_ARRAY = 0x2000;

// A one-dimensional array of unsigned bytes; element i (lower_bound <= i) is
// data[i - lower_bound].
struct ByteArray {
  std::vector<std::uint8_t> data;
  std::int32_t lower_bound = 0;
  friend bool operator==(const ByteArray&, const ByteArray&) = default;
};

class VARIANT {
 public:
  struct Null {
    friend bool operator==(Null, Null) { return true; }
  };

  // The empty value.
  VARIANT() = default;

  static VARIANT null() { return VARIANT(Null{}); }
  static VARIANT from_bool(bool b) { return VARIANT(b); }
  static VARIANT from_i4(std::int32_t i) { return VARIANT(i); }
  static VARIANT from_r8(double d) { return VARIANT(d); }
  static VARIANT from_bstr(std::u16string s) { return VARIANT(std::move(s)); }
  static VARIANT from_bytes(ByteArray a) { return VARIANT(std::move(a)); }
  static VARIANT from_object(Ref<IDispatch> o) { return VARIANT(std::move(o)); }

  // The type code: one of the VT_ constants above, VT_ARRAY | VT_UI1 for a byte array.
  VARTYPE vt() const;
  bool is_empty() const { return v_.index() == 0; }
  bool is_null() const { return v_.index() == 1; }

  // The held value when it is of that kind, else nullptr.
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const std::int32_t* as_i4() const { return std::get_if<std::int32_t>(&v_); }
  const double* as_r8() const { return std::get_if<double>(&v_); }
  const std::u16string* as_bstr() const { return std::get_if<std::u16string>(&v_); }
  std::u16string* as_bstr() { return std::get_if<std::u16string>(&v_); }
  const ByteArray* as_bytes() const { return std::get_if<ByteArray>(&v_); }
  ByteArray* as_bytes() { return std::get_if<ByteArray>(&v_); }
  // The object reference when the value is VT_DISPATCH (the Ref itself may be null).
  const Ref<IDispatch>* as_object() const { return std::get_if<Ref<IDispatch>>(&v_); }

  // Back to empty, releasing what was held.
  void clear() { v_ = std::monostate{}; }

  friend bool operator==(const VARIANT& a, const VARIANT& b) { return a.v_ == b.v_; }

 private:
  using Storage = std::variant<std::monostate, Null, bool, std::int32_t, double, std::u16string,
                               ByteArray, Ref<IDispatch>>;
  // Private and explicit, for the from_* makers: it never stands in for the copy or move.
  template <class T>
  // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
  explicit VARIANT(T&& v) : v_(std::forward<T>(v)) {}

  Storage v_;
};

// Converts `src` to type `vt` into *dest (dest may be &src), as the platform's VariantChangeType
// does with no flags. On failure *dest is left unchanged.
//   target VT_BSTR: bool -> "-1" / "0"; integer -> decimal; double -> at most 15 significant
//                   digits ("0.1", "1E+20", "-2.5E-07"); empty -> "".
//   target VT_I4:   bool -> -1 / 0; double -> rounded half to even, DISP_E_OVERFLOW outside
//                   32 bits; text -> when it reads as a number ("  12 ", "-3.5e2"), else
//                   DISP_E_TYPEMISMATCH; empty -> 0.
//   target VT_R8:   like VT_I4 without the rounding.
//   target VT_BOOL: numbers -> nonzero is true; text -> "true"/"false" (any case) or a number;
//                   empty -> false.
//   target VT_EMPTY / VT_NULL: only from empty (to VT_NULL also from null).
//   null converts to nothing but null: DISP_E_TYPEMISMATCH.
//   byte arrays convert only to their own type; VT_DISPATCH only from an object.
//   an object converts through its default value (property get of DISPID_VALUE); a null
//   reference or an object without one gives DISP_E_TYPEMISMATCH.
//   any other target type: DISP_E_BADVARTYPE.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT& src, VARTYPE vt);

// Clears *v to empty; S_OK.
HRESULT VariantClear(VARIANT* v);

}  // namespace platform::com
