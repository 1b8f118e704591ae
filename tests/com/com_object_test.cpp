// ComObject, Variant and the late-bound calls, against a probe component.
#include "safeurl/com/com_object.h"

#include <gtest/gtest.h>

#include <functional>

#include "safeurl/platform/com/com.h"
#include "tests/text/print.h"

namespace safeurl {
namespace {

namespace pc = platform::com;

// "Echo" returns its first argument as it came; "Join" joins all arguments as text, in order;
// "Fail" fails; "Name" is a property that "GetName" reads. Live instances are counted.
class Probe : public pc::Dispatchable<Probe> {
 public:
  static inline int live = 0;
  Probe() { ++live; }
  ~Probe() override { --live; }

  static std::span<const pc::Member<Probe>> members() {
    static const pc::Member<Probe> m[] = {
        {"Echo", nullptr, nullptr, &Probe::echo},
        {"Join", nullptr, nullptr, &Probe::join},
        {"Fail", nullptr, nullptr, &Probe::fail},
        {"Name", &Probe::get_name, &Probe::put_name, nullptr},
        {"GetName", nullptr, nullptr, &Probe::get_name_method},
    };
    return m;
  }
  pc::HRESULT echo(std::span<pc::VARIANT> args, pc::VARIANT* r) {
    if (args.size() != 1) return pc::DISP_E_BADPARAMCOUNT;
    *r = args[0];
    return pc::S_OK;
  }
  pc::HRESULT join(std::span<pc::VARIANT> args, pc::VARIANT* r) {
    std::u16string all;
    for (const pc::VARIANT& a : args) {
      pc::VARIANT s;
      if (pc::FAILED(pc::VariantChangeType(&s, a, pc::VT_BSTR))) return pc::DISP_E_TYPEMISMATCH;
      all += *s.as_bstr() + u"|";
    }
    *r = pc::VARIANT::from_bstr(all);
    return pc::S_OK;
  }
  pc::HRESULT fail(std::span<pc::VARIANT>, pc::VARIANT*) { return pc::DISP_E_EXCEPTION; }
  pc::HRESULT get_name(pc::VARIANT* r) {
    *r = name_;
    return pc::S_OK;
  }
  pc::HRESULT get_name_method(std::span<pc::VARIANT>, pc::VARIANT* r) { return get_name(r); }
  pc::HRESULT put_name(const pc::VARIANT& v) {
    name_ = v;
    return pc::S_OK;
  }

 private:
  pc::VARIANT name_;
};

class ComObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::CoInitialize(nullptr);
    pc::register_class(u"Test.Probe", [](pc::Ref<pc::IDispatch>* out) {
      *out = pc::make_object<Probe>();
      return pc::S_OK;
    });
    ASSERT_TRUE(com_create(probe_, "test.probe"));
  }
  void TearDown() override {
    com_clear(probe_);
    pc::unregister_class(u"Test.Probe");
    pc::CoUninitialize();
  }

  // A Variant holding `v`.
  static Variant var(pc::VARIANT v) { return Variant(std::move(v)); }

  ComObject probe_;
};

TEST_F(ComObjectTest, CreateReplacesOnSuccessAndKeepsOnFailure) {
  const int before = Probe::live;
  ComObject obj;
  EXPECT_TRUE(com_is_empty(obj));
  ASSERT_TRUE(com_create(obj, "Test.Probe"));
  EXPECT_EQ(last_com_error(), 0);
  const pc::IDispatch* first = obj.object().get();
  EXPECT_EQ(Probe::live, before + 1);

  EXPECT_FALSE(com_create(obj, "No.Such.Component"));
  EXPECT_EQ(last_com_error(), pc::CO_E_CLASSSTRING);
  EXPECT_EQ(obj.object().get(), first) << "failure changes nothing";

  ASSERT_TRUE(com_create(obj, "Test.Probe"));
  EXPECT_NE(obj.object().get(), first);
  EXPECT_EQ(Probe::live, before + 1) << "the old object was released";

  // Without COM initialised on the thread nothing can be created.
  pc::CoUninitialize();
  ComObject none;
  EXPECT_FALSE(com_create(none, "Test.Probe"));
  EXPECT_EQ(last_com_error(), pc::CO_E_NOTINITIALIZED);
  pc::CoInitialize(nullptr);
  com_clear(obj);
  EXPECT_TRUE(com_is_empty(obj));
  EXPECT_EQ(Probe::live, before);
}

TEST_F(ComObjectTest, CopyIsASecondReferenceToTheSameObject) {
  const int before = Probe::live;
  ComObject copy;
  ASSERT_TRUE(com_create(copy, "Test.Probe"));
  com_copy(copy, probe_);
  EXPECT_EQ(Probe::live, before) << "the copy's old object was released, no new one made";
  ASSERT_TRUE(com_set_property(copy, "Name", "shared"));
  EXPECT_EQ(com_call_text(probe_, "GetName"), "shared");
  com_clear(probe_);
  EXPECT_EQ(Probe::live, before) << "the copy keeps it alive";
  EXPECT_EQ(com_call_text(copy, "GetName"), "shared");
  com_clear(copy);
  EXPECT_EQ(Probe::live, before - 1);
  ComObject empty;
  com_copy(empty, probe_);
  EXPECT_TRUE(com_is_empty(empty));
}

TEST_F(ComObjectTest, ResultsConvertAndFailuresAreSilent) {
  const Variant t = var(pc::VARIANT::from_bool(true));
  const Variant null = var(pc::VARIANT::null());
  EXPECT_EQ(com_call_text(probe_, "Echo", t), "-1");
  EXPECT_EQ(com_call_number(probe_, "Echo", t), -1.0);
  EXPECT_TRUE(com_call_bool(probe_, "Echo", t));
  EXPECT_EQ(com_call_text(probe_, "Echo", 42), "42");
  EXPECT_EQ(com_call_number(probe_, "Echo", " 2.5 "), 2.5);
  EXPECT_EQ(com_call_text(probe_, "Echo", var(pc::VARIANT::from_r8(0.1))), "0.1");
  EXPECT_EQ(com_call_text(probe_, "Echo", Variant()), "");
  EXPECT_EQ(last_com_error(), 0);

  // Each call returns whether its result is the empty value of its kind.
  struct Failure {
    const char* what;
    std::function<bool()> call;
    std::int32_t error;
  };
  ComObject empty;
  for (const Failure& f : {
           Failure{"null as text", [&] { return com_call_text(probe_, "Echo", null).empty(); },
                   pc::DISP_E_TYPEMISMATCH},
           Failure{"null as number", [&] { return com_call_number(probe_, "Echo", null) == 0.0; },
                   pc::DISP_E_TYPEMISMATCH},
           Failure{"text not a number",
                   [&] { return com_call_number(probe_, "Echo", "abc") == 0.0; },
                   pc::DISP_E_TYPEMISMATCH},
           Failure{"text not a bool", [&] { return !com_call_bool(probe_, "Echo", "yes"); },
                   pc::DISP_E_TYPEMISMATCH},
           Failure{"unknown member", [&] { return com_call_text(probe_, "Missing").empty(); },
                   pc::DISP_E_UNKNOWNNAME},
           Failure{"failing member", [&] { return com_call_variant(probe_, "Fail").empty(); },
                   pc::DISP_E_EXCEPTION},
           Failure{"bad argument count", [&] { return com_call_text(probe_, "Echo").empty(); },
                   pc::DISP_E_BADPARAMCOUNT},
           Failure{"property is not a method",
                   [&] { return com_call_text(probe_, "Name").empty(); },
                   pc::DISP_E_MEMBERNOTFOUND},
           Failure{"empty holder", [&] { return com_call_number(empty, "Echo", 1) == 0.0; },
                   pc::E_POINTER},
           Failure{"put on empty holder", [&] { return !com_set_property(empty, "Name", 1); },
                   pc::E_POINTER},
           Failure{"put of no property", [&] { return !com_set_property(probe_, "Echo", "x"); },
                   pc::DISP_E_MEMBERNOTFOUND},
       }) {
    SCOPED_TRACE(f.what);
    com_call(probe_, "Echo", 1);
    ASSERT_EQ(last_com_error(), 0) << "a success resets the code";
    EXPECT_TRUE(f.call());
    EXPECT_EQ(last_com_error(), f.error);
  }
}

TEST_F(ComObjectTest, ArgumentsArriveInOrderAsTextIntegerOrVariant) {
  EXPECT_EQ(com_call_text(probe_, "Join"), "");
  EXPECT_EQ(com_call_text(probe_, "Join", Text("a"), 2, var(pc::VARIANT::from_bool(false)), "d"),
            "a|2|0|d|");
  // Texts cross as UTF-16 from and to GBK; what GBK cannot hold comes back as "?".
  EXPECT_EQ(com_call_text(probe_, "Echo", "\xd6\xd0\xce\xc4"), "\xd6\xd0\xce\xc4");
  Variant wide = com_call_variant(probe_, "Echo", "\xd6\xd0");
  EXPECT_EQ(wide.value(), pc::VARIANT::from_bstr(u"\u4e2d"));
  EXPECT_EQ(com_call_text(probe_, "Echo", var(pc::VARIANT::from_bstr(u"\u0e01\u4e2d"))),
            "?\xd6\xd0");
  // A text result is cut at its first zero character, as every Text is.
  EXPECT_EQ(com_call_text(probe_, "Echo", var(pc::VARIANT::from_bstr(std::u16string(u"ab\0c", 4)))),
            "ab");
  ASSERT_TRUE(com_set_property(probe_, "NAME", 5));
  EXPECT_EQ(last_com_error(), 0);
}

TEST(ComVariantTest, Operations) {
  Variant v(pc::VARIANT::from_i4(3));
  EXPECT_TRUE(variant_set_type(v, 8));
  EXPECT_EQ(v.value(), pc::VARIANT::from_bstr(u""));
  EXPECT_TRUE(variant_set_type(v, 3));
  EXPECT_EQ(v.value(), pc::VARIANT::from_i4(0));
  v = Variant(pc::VARIANT::from_i4(3));
  EXPECT_FALSE(variant_set_type(v, 7)) << "no date type";
  EXPECT_TRUE(v.empty()) << "but cleared";

  ASSERT_TRUE(variant_create_array(v, kVariantElementByte, 3));
  ASSERT_NE(v.value().as_bytes(), nullptr);
  EXPECT_EQ(v.value().as_bytes()->lower_bound, 1);
  EXPECT_EQ(variant_get_bytes(v), Bytes({0, 0, 0}));
  const Bytes data{0xE4, 0x00, 0xAD, 0xFF};
  ASSERT_TRUE(variant_assign(v, data));
  EXPECT_EQ(variant_get_bytes(v), data);
  EXPECT_EQ(v.value().as_bytes()->lower_bound, 1);
  ASSERT_TRUE(variant_create_array(v, kVariantElementByte, 0));
  EXPECT_TRUE(variant_get_bytes(v).empty());

  EXPECT_FALSE(variant_create_array(v, 2, 3));
  EXPECT_FALSE(variant_create_array(v, kVariantElementByte, -1));
  variant_clear(v);
  EXPECT_TRUE(v.empty());
  EXPECT_FALSE(variant_assign(v, data)) << "no array to fill";
  for (const pc::VARIANT& other : {pc::VARIANT(), pc::VARIANT::null(),
                                   pc::VARIANT::from_bstr(u"abc"), pc::VARIANT::from_i4(1)}) {
    EXPECT_TRUE(variant_get_bytes(Variant(other)).empty());
  }
}

}  // namespace
}  // namespace safeurl
