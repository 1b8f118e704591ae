#include "safeurl/platform/com/runtime.h"

#include <cstdio>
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
  std::vector<std::u16string> reported;  // ProgIDs asked for unregistered, told once each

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

// Tells standard error, once per ProgID, that a component was asked for before anything
// registered it: a program that forgot to register the components it uses would otherwise see
// only empty results. The caller holds r.mu.
void report_unregistered(Registry& r, std::u16string_view prog_id) {
  for (const std::u16string& seen : r.reported) {
    if (encoding::ascii_iequals(seen, prog_id)) return;
  }
  r.reported.emplace_back(prog_id);
  std::string name;
  for (const char16_t c : prog_id) name += c < 0x80 ? static_cast<char>(c) : '?';
  std::fprintf(stderr,
               "safeurl: no component is registered as %s: register it at start with the "
               "register_component() of the platform library that provides it\n",
               name.c_str());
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
    if (it == r.entries.end()) {
      report_unregistered(r, prog_id);
      return CO_E_CLASSSTRING;
    }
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
