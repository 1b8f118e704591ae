#include "check_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "check_module.h"

namespace safeurl {
namespace {

// The module's entry, or nullptr. The module stays loaded to the end of the process: a check
// left running at exit may still be in it.
const CheckModuleEntry* load_module(const std::string& folder) {
  if (folder.empty()) return nullptr;
  for (const std::string& path :
       {folder + "/" + kCheckModuleFile, folder + "/" + kCheckModuleDir + "/" + kCheckModuleFile}) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) continue;
    using Entry = const CheckModuleEntry* (*)();
    if (auto entry = reinterpret_cast<Entry>(dlsym(module, kCheckModuleEntry))) return entry();
    dlclose(module);
  }
  return nullptr;
}

}  // namespace

CheckFunction check_from_module(const std::string& folder) {
  struct Loaded {
    std::string where;
    std::once_flag once;
    const CheckModuleEntry* entry = nullptr;
  };
  auto loaded = std::make_shared<Loaded>();
  loaded->where = folder;
  return [loaded](const CheckInput& input, const CheckOptions& options,
                  const std::stop_token& cancel) {
    std::call_once(loaded->once, [&loaded] { loaded->entry = load_module(loaded->where); });
    if (loaded->entry == nullptr) return CheckResult{};
    return loaded->entry->check(input, options, cancel);
  };
}

std::string executable_folder() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/'));
}

}  // namespace safeurl
