#include "safeurl/com/variant.h"

namespace safeurl {

namespace pc = platform::com;

void variant_clear(Variant& v) { pc::VariantClear(&v.value()); }

bool variant_set_type(Variant& v, int type) {
  variant_clear(v);
  if (type < 0 || type > 0xFFFF) return false;
  return pc::SUCCEEDED(
      pc::VariantChangeType(&v.value(), v.value(), static_cast<pc::VARTYPE>(type)));
}

bool variant_create_array(Variant& v, int element_code, int length) {
  if (element_code != kVariantElementByte || length < 0) return false;
  pc::ByteArray a;
  a.lower_bound = 1;
  a.data.assign(static_cast<std::size_t>(length), 0);
  v.value() = pc::VARIANT::from_bytes(std::move(a));
  return true;
}

bool variant_assign(Variant& v, const Bytes& bytes) {
  pc::ByteArray* a = v.value().as_bytes();
  if (!a) return false;
  a->data = bytes.vec();
  return true;
}

Bytes variant_get_bytes(const Variant& v) {
  const pc::ByteArray* a = v.value().as_bytes();
  if (!a) return Bytes();
  return Bytes(a->data);
}

Bytes variant_get_bytes(Variant&& v) {
  pc::ByteArray* a = v.value().as_bytes();
  if (!a) return Bytes();
  Bytes b(std::move(a->data));
  a->data.clear();  // a moved-from vector is valid but unspecified; make it plainly empty
  return b;
}

}  // namespace safeurl
