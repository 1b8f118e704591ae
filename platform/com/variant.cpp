#include "safeurl/platform/com/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "safeurl/platform/encoding/ascii.h"

namespace platform::com {
namespace {

// Objects whose default value is again an object are followed this far, no further.
constexpr int kMaxDefaultValueDepth = 8;

// Blanks a number or a truth value may have around it.
constexpr std::u16string_view kBlanks = u" \t";

// Reads `text` as a number: blanks around it, an optional sign, digits with an optional decimal
// point, an optional exponent. Anything else (hex, "inf", an empty text) is not a number.
bool parse_number(std::u16string_view text, double* out) {
  const std::u16string_view s = encoding::ascii_trim(text, kBlanks);
  const std::size_t e = s.size();
  std::string ascii;
  ascii.reserve(e);
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t n = 0;
    while (i < e && s[i] >= u'0' && s[i] <= u'9') {
      ascii.push_back(static_cast<char>(s[i++]));
      ++n;
    }
    return n;
  };
  if (i < e && (s[i] == u'+' || s[i] == u'-')) {
    if (s[i] == u'-') ascii.push_back('-');
    ++i;
  }
  std::size_t mantissa = digits();
  if (i < e && s[i] == u'.') {
    ascii.push_back('.');
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < e && (s[i] == u'e' || s[i] == u'E')) {
    ascii.push_back('e');
    ++i;
    if (i < e && (s[i] == u'+' || s[i] == u'-')) ascii.push_back(static_cast<char>(s[i++]));
    if (digits() == 0) return false;
  }
  if (i != e) return false;
  const char* first = ascii.data();
  if (*first == '.') {
    ascii.insert(ascii.begin(), '0');
    first = ascii.data();
  }
  auto [ptr, ec] = std::from_chars(first, ascii.data() + ascii.size(), *out);
  return ec == std::errc() && ptr == ascii.data() + ascii.size() && std::isfinite(*out);
}

std::u16string widen(const char* s) {
  std::u16string r;
  for (; *s; ++s) r.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
  return r;
}

std::u16string double_to_text(double d) {
  if (d == 0) return u"0";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15G", d);
  return widen(buf);
}

HRESULT double_to_i4(double d, std::int32_t* out) {
  if (!std::isfinite(d)) return DISP_E_OVERFLOW;
  double r = std::nearbyint(d);  // the default rounding mode: half to even
  if (r < -2147483648.0 || r > 2147483647.0) return DISP_E_OVERFLOW;
  *out = static_cast<std::int32_t>(r);
  return S_OK;
}

// A scalar source value as a double, for the numeric targets.
HRESULT scalar_to_double(const VARIANT& src, double* out) {
  if (src.is_empty()) {
    *out = 0;
  } else if (const bool* b = src.as_bool()) {
    *out = *b ? -1 : 0;
  } else if (const std::int32_t* i = src.as_i4()) {
    *out = *i;
  } else if (const double* d = src.as_r8()) {
    *out = *d;
  } else if (const std::u16string* s = src.as_bstr()) {
    if (!parse_number(*s, out)) return DISP_E_TYPEMISMATCH;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

HRESULT convert(VARIANT* dest, const VARIANT& src, VARTYPE vt, int depth) {
  if (const Ref<IDispatch>* obj = src.as_object()) {
    if (vt == VT_DISPATCH) {
      *dest = src;
      return S_OK;
    }
    if (vt != VT_EMPTY && vt != VT_NULL && vt != VT_BOOL && vt != VT_I4 && vt != VT_R8 &&
        vt != VT_BSTR && vt != (VT_ARRAY | VT_UI1)) {
      return DISP_E_BADVARTYPE;
    }
    if (!*obj || depth >= kMaxDefaultValueDepth) return DISP_E_TYPEMISMATCH;
    Ref<IDispatch> keep = *obj;  // dest may be &src
    VARIANT value;
    HRESULT hr = keep->Invoke(DISPID_VALUE, DISPATCH_PROPERTYGET, {}, &value);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    return convert(dest, value, vt, depth + 1);
  }
  switch (vt) {
    case VT_EMPTY:
      if (!src.is_empty()) return DISP_E_TYPEMISMATCH;
      dest->clear();
      return S_OK;
    case VT_NULL:
      if (!src.is_empty() && !src.is_null()) return DISP_E_TYPEMISMATCH;
      *dest = VARIANT::null();
      return S_OK;
    case VT_BSTR: {
      std::u16string text;
      if (src.is_empty()) {
      } else if (const bool* b = src.as_bool()) {
        text = *b ? u"-1" : u"0";
      } else if (const std::int32_t* i = src.as_i4()) {
        text = widen(std::to_string(*i).c_str());
      } else if (const double* d = src.as_r8()) {
        text = double_to_text(*d);
      } else if (const std::u16string* s = src.as_bstr()) {
        if (dest == &src) return S_OK;
        text = *s;
      } else {
        return DISP_E_TYPEMISMATCH;
      }
      *dest = VARIANT::from_bstr(std::move(text));
      return S_OK;
    }
    case VT_I4: {
      if (const std::int32_t* i = src.as_i4()) {
        *dest = VARIANT::from_i4(*i);
        return S_OK;
      }
      double d;
      HRESULT hr = scalar_to_double(src, &d);
      if (FAILED(hr)) return hr;
      std::int32_t r;
      hr = double_to_i4(d, &r);
      if (FAILED(hr)) return hr;
      *dest = VARIANT::from_i4(r);
      return S_OK;
    }
    case VT_R8: {
      double d;
      HRESULT hr = scalar_to_double(src, &d);
      if (FAILED(hr)) return hr;
      *dest = VARIANT::from_r8(d);
      return S_OK;
    }
    case VT_BOOL: {
      if (const std::u16string* s = src.as_bstr()) {
        const std::u16string_view t = encoding::ascii_trim(*s, kBlanks);
        if (encoding::ascii_iequals(t, u"true")) {
          *dest = VARIANT::from_bool(true);
          return S_OK;
        }
        if (encoding::ascii_iequals(t, u"false")) {
          *dest = VARIANT::from_bool(false);
          return S_OK;
        }
      }
      if (const bool* b = src.as_bool()) {
        *dest = VARIANT::from_bool(*b);
        return S_OK;
      }
      double d;
      HRESULT hr = scalar_to_double(src, &d);
      if (FAILED(hr)) return hr;
      *dest = VARIANT::from_bool(d != 0);
      return S_OK;
    }
    case VT_ARRAY | VT_UI1:
      if (!src.as_bytes()) return DISP_E_TYPEMISMATCH;
      if (dest != &src) *dest = src;
      return S_OK;
    case VT_DISPATCH:
      return DISP_E_TYPEMISMATCH;
    default:
      return DISP_E_BADVARTYPE;
  }
}

}  // namespace

VARTYPE VARIANT::vt() const {
  switch (v_.index()) {
    case 0:
      return VT_EMPTY;
    case 1:
      return VT_NULL;
    case 2:
      return VT_BOOL;
    case 3:
      return VT_I4;
    case 4:
      return VT_R8;
    case 5:
      return VT_BSTR;
    case 6:
      return VT_ARRAY | VT_UI1;
    default:
      return VT_DISPATCH;
  }
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT& src, VARTYPE vt) {
  if (!dest) return E_POINTER;
  return convert(dest, src, vt, 0);
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_POINTER;
  v->clear();
  return S_OK;
}

}  // namespace platform::com
