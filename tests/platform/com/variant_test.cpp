// VariantChangeType with no flags, over every kind of value the runtime carries.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "safeurl/platform/com/com.h"
#include "tests/platform/com/print.h"

namespace platform::com {

namespace {

// An object whose default value is a given VARIANT, or that has none.
class Boxed : public Dispatchable<Boxed> {
 public:
  explicit Boxed(std::optional<VARIANT> v) : v_(std::move(v)) {}
  static std::span<const Member<Boxed>> members() { return {}; }
  HRESULT default_value(VARIANT* r) {
    if (!v_) return DISP_E_MEMBERNOTFOUND;
    *r = *v_;
    return S_OK;
  }

 private:
  std::optional<VARIANT> v_;
};

VARIANT boxed(std::optional<VARIANT> v) {
  return VARIANT::from_object(make_object<Boxed>(std::move(v)));
}

VARIANT bstr(std::u16string s) { return VARIANT::from_bstr(std::move(s)); }

struct Case {
  const char* what;
  VARIANT src;
  VARTYPE vt;
  std::optional<VARIANT> expected;  // nullopt: the conversion fails
  HRESULT error = DISP_E_TYPEMISMATCH;
};

TEST(VariantChangeTypeTest, ConvertsLikeThePlatformWithoutFlags) {
  const VARIANT t = VARIANT::from_bool(true), f = VARIANT::from_bool(false);
  const Case cases[] = {
      {"true as text", t, VT_BSTR, bstr(u"-1")},
      {"false as text", f, VT_BSTR, bstr(u"0")},
      {"true as integer", t, VT_I4, VARIANT::from_i4(-1)},
      {"true as double", t, VT_R8, VARIANT::from_r8(-1)},
      {"false as double", f, VT_R8, VARIANT::from_r8(0)},
      {"integer as text", VARIANT::from_i4(-2147483647 - 1), VT_BSTR, bstr(u"-2147483648")},
      {"integer as bool", VARIANT::from_i4(7), VT_BOOL, t},
      {"zero as bool", VARIANT::from_i4(0), VT_BOOL, f},
      {"double as text", VARIANT::from_r8(0.1), VT_BSTR, bstr(u"0.1")},
      {"15 digits", VARIANT::from_r8(1.0 / 3), VT_BSTR, bstr(u"0.333333333333333")},
      {"15 digits, rounded", VARIANT::from_r8(2.0 / 3), VT_BSTR, bstr(u"0.666666666666667")},
      {"large double", VARIANT::from_r8(1e20), VT_BSTR, bstr(u"1E+20")},
      {"small double", VARIANT::from_r8(-2.5e-7), VT_BSTR, bstr(u"-2.5E-07")},
      {"whole double", VARIANT::from_r8(42), VT_BSTR, bstr(u"42")},
      {"negative zero", VARIANT::from_r8(-0.0), VT_BSTR, bstr(u"0")},
      {"half to even down", VARIANT::from_r8(2.5), VT_I4, VARIANT::from_i4(2)},
      {"half to even up", VARIANT::from_r8(3.5), VT_I4, VARIANT::from_i4(4)},
      {"negative half", VARIANT::from_r8(-2.5), VT_I4, VARIANT::from_i4(-2)},
      {"double overflows integer", VARIANT::from_r8(3e9), VT_I4, std::nullopt, DISP_E_OVERFLOW},
      {"empty as text", VARIANT(), VT_BSTR, bstr(u"")},
      {"empty as integer", VARIANT(), VT_I4, VARIANT::from_i4(0)},
      {"empty as double", VARIANT(), VT_R8, VARIANT::from_r8(0)},
      {"empty as bool", VARIANT(), VT_BOOL, f},
      {"empty as null", VARIANT(), VT_NULL, VARIANT::null()},
      {"null as text", VARIANT::null(), VT_BSTR, std::nullopt},
      {"null as double", VARIANT::null(), VT_R8, std::nullopt},
      {"null as bool", VARIANT::null(), VT_BOOL, std::nullopt},
      {"null as empty", VARIANT::null(), VT_EMPTY, std::nullopt},
      {"null stays null", VARIANT::null(), VT_NULL, VARIANT::null()},
      {"text number with blanks", bstr(u"  12 "), VT_I4, VARIANT::from_i4(12)},
      {"text with exponent", bstr(u"-1.5e2"), VT_R8, VARIANT::from_r8(-150)},
      {"text leading point", bstr(u".5"), VT_R8, VARIANT::from_r8(0.5)},
      {"text rounds to integer", bstr(u"2.5"), VT_I4, VARIANT::from_i4(2)},
      {"text not a number", bstr(u"12abc"), VT_R8, std::nullopt},
      {"empty text not a number", bstr(u""), VT_I4, std::nullopt},
      {"hex text not a number", bstr(u"0x10"), VT_I4, std::nullopt},
      {"infinity not a number", bstr(u"inf"), VT_R8, std::nullopt},
      {"bare exponent", bstr(u"1e"), VT_R8, std::nullopt},
      {"text too big", bstr(u"1e10"), VT_I4, std::nullopt, DISP_E_OVERFLOW},
      {"text true", bstr(u"True"), VT_BOOL, t},
      {"text false", bstr(u" FALSE"), VT_BOOL, f},
      {"text number as bool", bstr(u"-3"), VT_BOOL, t},
      {"text as text", bstr(u"\u4e2d"), VT_BSTR, bstr(u"\u4e2d")},
      {"bytes as text", VARIANT::from_bytes({{1, 2}, 1}), VT_BSTR, std::nullopt},
      {"bytes as bytes", VARIANT::from_bytes({{1, 2}, 1}), VT_ARRAY | VT_UI1,
       VARIANT::from_bytes({{1, 2}, 1})},
      {"number as object", VARIANT::from_i4(1), VT_DISPATCH, std::nullopt},
      {"object by default text", boxed(bstr(u"hi")), VT_BSTR, bstr(u"hi")},
      {"object by default number", boxed(bstr(u"7")), VT_I4, VARIANT::from_i4(7)},
      {"object by default bool", boxed(t), VT_BSTR, bstr(u"-1")},
      {"object holding object", boxed(boxed(VARIANT::from_i4(3))), VT_R8, VARIANT::from_r8(3)},
      {"object with null default", boxed(VARIANT::null()), VT_BSTR, std::nullopt},
      {"object without default", boxed(std::nullopt), VT_BSTR, std::nullopt},
      {"null object", VARIANT::from_object(nullptr), VT_BSTR, std::nullopt},
      {"unknown target type", VARIANT::from_i4(1), 7, std::nullopt, DISP_E_BADVARTYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT out = bstr(u"untouched");
    HRESULT hr = VariantChangeType(&out, c.src, c.vt);
    if (c.expected) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(out, *c.expected);
    } else {
      EXPECT_EQ(hr, c.error);
      EXPECT_EQ(out, bstr(u"untouched")) << "a failed conversion leaves the target alone";
    }
  }
}

TEST(VariantChangeTypeTest, ConvertsInPlace) {
  VARIANT v = VARIANT::from_r8(1.5);
  ASSERT_EQ(VariantChangeType(&v, v, VT_BSTR), S_OK);
  EXPECT_EQ(v, bstr(u"1.5"));
  v = boxed(bstr(u"x"));
  ASSERT_EQ(VariantChangeType(&v, v, VT_BSTR), S_OK) << "the object outlives its own conversion";
  EXPECT_EQ(v, bstr(u"x"));
}

TEST(VariantChangeTypeTest, ObjectWhoseDefaultIsItselfFailsInsteadOfLooping) {
  class Self : public Dispatchable<Self> {
   public:
    static std::span<const Member<Self>> members() { return {}; }
    HRESULT default_value(VARIANT* r) {
      *r = VARIANT::from_object(Ref<IDispatch>(this));
      return S_OK;
    }
  };
  VARIANT out;
  EXPECT_EQ(VariantChangeType(&out, VARIANT::from_object(make_object<Self>()), VT_BSTR),
            DISP_E_TYPEMISMATCH);
}

}  // namespace
}  // namespace platform::com
