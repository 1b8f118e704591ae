// The check the tool runs, from the check module (app/check_module.h), loaded at the first call
// on the queries' worker thread: the tool's start-up loads neither libcurl nor the script engine
// nor anything they pull in, so none of it stands before the window's first frame.
//
//   auto check = check_from_module(executable_folder());
//   check(input, options, stop);  // loads the module at this first call
#pragma once

#include <string>

#include "safeurl/app/main_window.h"

namespace safeurl {

// The module's file name and its installed place relative to the executable's folder.
inline constexpr char kCheckModuleFile[] = "libsafeurl-check.so";
inline constexpr char kCheckModuleDir[] = "../lib/safeurl/modules";

// check_safe_url from the module in `folder` (the build tree: beside the executable) or in
// `folder` + kCheckModuleDir (an installed tool: bin/ and lib/safeurl/modules/), loaded at the
// first call of the returned function. A module that cannot be found or loaded makes every call end
// with CheckFailure::kFailed.
CheckFunction check_from_module(const std::string& folder);

// The folder of the running executable, without a final '/'; empty when it cannot be told.
std::string executable_folder();

}  // namespace safeurl
