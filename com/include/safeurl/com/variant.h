// Variant: the system's holder of one automation value, and the operations on it.
//
// The operations never throw and never show anything; a failure is their result (false or the
// empty Bytes). They do not touch last_com_error (com_object.h), which tracks calls on objects.
#pragma once

#include "safeurl/platform/cxx20.h"

#include "safeurl/platform/com/variant.h"
#include "safeurl/text/bytes.h"

namespace safeurl {

// Element code of variant_create_array for unsigned bytes.
inline constexpr int kVariantElementByte = 1;

class Variant {
 public:
  // The empty value.
  Variant() = default;
  explicit Variant(platform::com::VARIANT v) : v_(std::move(v)) {}

  const platform::com::VARIANT& value() const { return v_; }
  platform::com::VARIANT& value() { return v_; }
  bool empty() const { return v_.is_empty(); }

 private:
  platform::com::VARIANT v_;
};

// Makes `v` empty, releasing what it held.
void variant_clear(Variant& v);

// Clears `v`, then converts the empty value to the type with code `type` (the platform's VT_
// codes: 0 empty, 1 null, 3 integer, 5 double, 8 text, 11 bool). True when that conversion
// succeeds; on false `v` is still cleared.
//   variant_set_type(v, 8) -> true, v holds the empty text.
//   variant_set_type(v, 7) -> false (no date type here), v is empty.
bool variant_set_type(Variant& v, int type);

// Replaces `v` with a one-dimensional array, lower bound 1, of `length` zero elements. Only
// element code kVariantElementByte (unsigned byte) is known; another code or a negative length
// gives false and leaves `v` unchanged. Length 0 gives an array with no elements.
bool variant_create_array(Variant& v, int element_code, int length);

// Fills the byte array in `v` (made by variant_create_array with code 1) with a copy of
// `bytes`, its size becoming bytes' size and its lower bound kept. False when `v` holds no byte
// array.
bool variant_assign(Variant& v, const Bytes& bytes);

// A copy of the elements when `v` holds a byte array; the empty Bytes for anything else (empty,
// null, text, ...).
Bytes variant_get_bytes(const Variant& v);
// Same, but the elements are moved out of a byte array rather than copied: `v` is left holding
// an empty array of the same lower bound.
Bytes variant_get_bytes(Variant&& v);

}  // namespace safeurl
