#include "safeurl/platform/com/runtime.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "safeurl/platform/com/component.h"

namespace platform::com {
namespace {

thread_local unsigned t_init_count = 0;

struct Registry {
  std::mutex mu;
  std::vector<std::pair<std::u16string, Factory>> entries;

  // The entry whose ProgID equals `prog_id` without regard to ASCII case, or entries.end().
  auto find(std::u16string_view prog_id) {
    auto it = entries.begin();
    for (; it != entries.end(); ++it) {
      if (it->first.size() != prog_id.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < prog_id.size() && same; ++i) {
        char16_t a = it->first[i], b = prog_id[i];
        if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
        if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
        same = a == b;
      }
      if (same) break;
    }
    return it;
  }
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: objects may be made during exit
  return *r;
}

}  // namespace

HRESULT CoInitialize(void*) { return t_init_count++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_init_count > 0) --t_init_count;
}

unsigned co_init_count() { return t_init_count; }

void register_class(std::u16string_view prog_id, Factory factory) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.find(prog_id);
  if (it != r.entries.end()) {
    it->second = std::move(factory);
  } else {
    r.entries.emplace_back(std::u16string(prog_id), std::move(factory));
  }
}

bool unregister_class(std::u16string_view prog_id) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.find(prog_id);
  if (it == r.entries.end()) return false;
  r.entries.erase(it);
  return true;
}

HRESULT create_object(std::u16string_view prog_id, Ref<IDispatch>* object) {
  if (!object) return E_POINTER;
  if (t_init_count == 0) return CO_E_NOTINITIALIZED;
  Factory factory;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.find(prog_id);
    if (it == r.entries.end()) return CO_E_CLASSSTRING;
    factory = it->second;
  }
  if (!factory) return REGDB_E_CLASSNOTREG;
  Ref<IDispatch> made;
  HRESULT hr = factory(&made);
  if (FAILED(hr)) return hr;
  if (!made) return E_UNEXPECTED;
  *object = std::move(made);
  return S_OK;
}

bool equal_ascii_nocase(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i];
    char16_t y = static_cast<unsigned char>(b[i]);
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace platform::com
