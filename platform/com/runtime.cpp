#include "safeurl/platform/com/runtime.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "safeurl/platform/com/component.h"
#include "safeurl/platform/encoding/ascii.h"

namespace platform::com {
namespace {

thread_local unsigned t_init_count = 0;

struct Registry {
  std::mutex mu;
  std::vector<std::pair<std::u16string, Factory>> entries;

  // The entry whose ProgID equals `prog_id` without regard to ASCII case, or entries.end().
  auto find(std::u16string_view prog_id) {
    auto it = entries.begin();
    while (it != entries.end() && !encoding::ascii_iequals(it->first, prog_id)) ++it;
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

}  // namespace platform::com
