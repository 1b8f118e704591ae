// Per-thread initialisation, the ProgID registry, and objects written as member tables.
#include <gtest/gtest.h>

#include <thread>

#include "safeurl/platform/com/com.h"
#include "tests/platform/com/print.h"

namespace platform::com {
namespace {

// A component with a property, a read-only property, a method and a default value; it counts
// the live instances so tests can see references being released.
class Counter : public Dispatchable<Counter> {
 public:
  static inline int live = 0;
  Counter() { ++live; }
  ~Counter() override { --live; }

  static std::span<const Member<Counter>> members() {
    static const Member<Counter> m[] = {
        {"Value", &Counter::get_value, &Counter::put_value, nullptr},
        {"Twice", &Counter::get_twice, nullptr, nullptr},
        {"Add", nullptr, nullptr, &Counter::add},
    };
    return m;
  }
  HRESULT default_value(VARIANT* r) { return get_value(r); }

  HRESULT get_value(VARIANT* r) {
    *r = VARIANT::from_i4(n_);
    return S_OK;
  }
  HRESULT put_value(const VARIANT& v) {
    VARIANT n;
    HRESULT hr = VariantChangeType(&n, v, VT_I4);
    if (FAILED(hr)) return hr;
    n_ = *n.as_i4();
    return S_OK;
  }
  HRESULT get_twice(VARIANT* r) {
    *r = VARIANT::from_i4(2 * n_);
    return S_OK;
  }
  HRESULT add(std::span<VARIANT> args, VARIANT* r) {
    for (const VARIANT& a : args) {
      VARIANT n;
      if (FAILED(VariantChangeType(&n, a, VT_I4))) return DISP_E_TYPEMISMATCH;
      n_ += *n.as_i4();
    }
    *r = VARIANT::from_i4(n_);
    return S_OK;
  }

 private:
  int n_ = 0;
};

HRESULT make_counter(Ref<IDispatch>* out) {
  *out = make_object<Counter>();
  return S_OK;
}

// Runs the test body with COM initialised once and the counter registered.
class ComRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    register_class(u"Test.Counter", make_counter);
  }
  void TearDown() override {
    unregister_class(u"Test.Counter");
    CoUninitialize();
  }

  // Binds and invokes in one step, as a late-bound caller does.
  static HRESULT call(IDispatch* d, std::u16string_view name, WORD flags, std::span<VARIANT> args,
                      VARIANT* r) {
    DISPID id;
    HRESULT hr = d->GetIDOfName(name, &id);
    return FAILED(hr) ? hr : d->Invoke(id, flags, args, r);
  }
};

TEST(CoInitializeTest, CountsPerThreadAndCreationNeedsIt) {
  register_class(u"Test.Counter", make_counter);
  Ref<IDispatch> obj;
  ASSERT_EQ(co_init_count(), 0u);
  EXPECT_EQ(create_object(u"Test.Counter", &obj), CO_E_NOTINITIALIZED);
  EXPECT_FALSE(obj);

  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(co_init_count(), 2u);
  CoUninitialize();
  EXPECT_EQ(create_object(u"Test.Counter", &obj), S_OK) << "still initialised once";

  // Another thread has its own count.
  HRESULT other = S_OK;
  std::thread([&] {
    Ref<IDispatch> o;
    other = create_object(u"Test.Counter", &o);
  }).join();
  EXPECT_EQ(other, CO_E_NOTINITIALIZED);

  CoUninitialize();
  CoUninitialize();  // one too many: harmless
  EXPECT_EQ(co_init_count(), 0u);
  Ref<IDispatch> again;
  EXPECT_EQ(create_object(u"Test.Counter", &again), CO_E_NOTINITIALIZED);
  // An object made earlier keeps working.
  VARIANT r;
  DISPID id;
  ASSERT_EQ(obj->GetIDOfName(u"Value", &id), S_OK);
  EXPECT_EQ(obj->Invoke(id, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  unregister_class(u"Test.Counter");
}

TEST_F(ComRuntimeTest, ProgIdsIgnoreAsciiCaseAndCanBeRemoved) {
  Ref<IDispatch> obj;
  EXPECT_EQ(create_object(u"TEST.counter", &obj), S_OK);
  EXPECT_TRUE(obj);

  Ref<IDispatch> none;
  EXPECT_EQ(create_object(u"Test.Counterx", &none), CO_E_CLASSSTRING);
  EXPECT_TRUE(unregister_class(u"test.COUNTER"));
  EXPECT_FALSE(unregister_class(u"Test.Counter"));
  EXPECT_EQ(create_object(u"Test.Counter", &none), CO_E_CLASSSTRING);
  EXPECT_FALSE(none);

  // A failing factory fails the creation and leaves the out-reference alone.
  register_class(u"Test.Counter", [](Ref<IDispatch>*) { return E_OUTOFMEMORY; });
  Ref<IDispatch> kept = obj;
  EXPECT_EQ(create_object(u"Test.Counter", &kept), E_OUTOFMEMORY);
  EXPECT_EQ(kept, obj);
}

TEST_F(ComRuntimeTest, MembersBindByNameAndInvokeByKind) {
  Ref<IDispatch> obj;
  ASSERT_EQ(create_object(u"Test.Counter", &obj), S_OK);
  VARIANT r;
  VARIANT five[] = {VARIANT::from_bstr(u"5")};
  EXPECT_EQ(call(obj.get(), u"vALUE", DISPATCH_PROPERTYPUT, five, &r), S_OK);
  EXPECT_TRUE(r.is_empty());
  EXPECT_EQ(call(obj.get(), u"TWICE", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r, VARIANT::from_i4(10));
  VARIANT two[] = {VARIANT::from_i4(1), VARIANT::from_r8(2)};
  EXPECT_EQ(call(obj.get(), u"add", DISPATCH_METHOD, two, &r), S_OK);
  EXPECT_EQ(r, VARIANT::from_i4(8));
  EXPECT_EQ(call(obj.get(), u"add", DISPATCH_METHOD, two, nullptr), S_OK) << "result unwanted";

  struct Failure {
    std::u16string_view name;
    WORD flags;
    std::size_t nargs;
    HRESULT expected;
  };
  VARIANT args[] = {VARIANT::from_i4(1), VARIANT::from_i4(2)};
  for (const Failure& f : {
           Failure{u"Missing", DISPATCH_METHOD, 0, DISP_E_UNKNOWNNAME},
           Failure{u"Value ", DISPATCH_PROPERTYGET, 0, DISP_E_UNKNOWNNAME},
           Failure{u"Twice", DISPATCH_PROPERTYPUT, 1, DISP_E_MEMBERNOTFOUND},  // read only
           Failure{u"Twice", DISPATCH_METHOD, 0, DISP_E_MEMBERNOTFOUND},       // not a method
           Failure{u"Twice", DISPATCH_PROPERTYGET, 1, DISP_E_BADPARAMCOUNT},
           Failure{u"Value", DISPATCH_PROPERTYPUT, 2, DISP_E_BADPARAMCOUNT},
           Failure{u"Value", DISPATCH_PROPERTYPUT, 0, DISP_E_BADPARAMCOUNT},
           Failure{u"Add", DISPATCH_PROPERTYGET, 0, DISP_E_MEMBERNOTFOUND},
       }) {
    VARIANT out = VARIANT::from_i4(99);
    EXPECT_EQ(call(obj.get(), f.name, f.flags, std::span(args, f.nargs), &out), f.expected)
        << std::string(f.name.begin(), f.name.end());
    EXPECT_EQ(out, VARIANT::from_i4(99)) << "a failed call leaves the result alone";
  }
  // The default value answers DISPID_VALUE; ids outside the table are no members.
  EXPECT_EQ(obj->Invoke(DISPID_VALUE, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r, VARIANT::from_i4(11));
  EXPECT_EQ(obj->Invoke(4, DISPATCH_METHOD, {}, &r), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(obj->Invoke(-7, DISPATCH_METHOD, {}, &r), DISP_E_MEMBERNOTFOUND);
}

TEST_F(ComRuntimeTest, ObjectLivesAsLongAsItsLastReference) {
  const int before = Counter::live;
  {
    Ref<IDispatch> a;
    ASSERT_EQ(create_object(u"Test.Counter", &a), S_OK);
    EXPECT_EQ(Counter::live, before + 1);
    VARIANT held = VARIANT::from_object(a);
    Ref<IDispatch> b = a;
    a.reset();
    VARIANT copy = held;
    held.clear();
    b.reset();
    EXPECT_EQ(Counter::live, before + 1) << "the VARIANT copy still refers to it";
    copy.clear();
    EXPECT_EQ(Counter::live, before);
  }
  EXPECT_EQ(Counter::live, before);
}

}  // namespace
}  // namespace platform::com
