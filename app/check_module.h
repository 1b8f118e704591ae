// The check module: check_safe_url with everything beneath it (the HTTP layer over libcurl, the
// charset stream, the script engine), built as a module of its own that the tool loads at its
// first query rather than at its start (app/check_loader.h). Shared by the module and its loader.
#pragma once

#include <stop_token>

#include "safeurl/query/check.h"

namespace safeurl {

// What the module offers, found by the name kCheckModuleEntry.
struct CheckModuleEntry {
  // Runs check_safe_url. The module has registered the components the check creates by name
  // before its entry returns.
  CheckResult (*check)(const CheckInput& input, const CheckOptions& options,
                       const std::stop_token& cancel);
};

// The name of the module's entry, `extern "C" const CheckModuleEntry* <name>()`.
inline constexpr char kCheckModuleEntry[] = "safeurl_check_module_entry";

}  // namespace safeurl
