// GoogleTest printer for the runtime's values, so a failing comparison shows type and content.
#pragma once

#include <ostream>

#include "safeurl/platform/com/variant.h"
#include "safeurl/platform/encoding/gbk_utf16.h"

namespace platform::com {

inline void PrintTo(const VARIANT& v, std::ostream* os) {
  *os << "vt " << v.vt();
  if (auto b = v.as_bool()) *os << " " << *b;
  if (auto i = v.as_i4()) *os << " " << *i;
  if (auto d = v.as_r8()) *os << " " << *d;
  if (auto s = v.as_bstr()) *os << " \"" << encoding::utf16_to_gbk(*s) << '"';
  if (auto a = v.as_bytes())
    *os << " [" << a->data.size() << " bytes from " << a->lower_bound << "]";
}

}  // namespace platform::com
