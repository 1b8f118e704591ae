#include "check_module.h"

#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"

namespace {

safeurl::CheckResult run_check(const safeurl::CheckInput& input,
                               const safeurl::CheckOptions& options,
                               const std::stop_token& cancel) {
  return safeurl::check_safe_url(input, options, cancel);
}

}  // namespace

// Called once, by the loader; registers this module's own copies of the components.
extern "C" __attribute__((visibility("default"))) const safeurl::CheckModuleEntry*
safeurl_check_module_entry() {
  platform::stream::register_component();
  platform::script::register_component();
  static const safeurl::CheckModuleEntry entry{run_check};
  return &entry;
}
