// Start-up of the tool, for its executable and for tests that run it as a child process.
#pragma once

#include <functional>

#include "safeurl/app/main_window.h"
#include "safeurl/query/check.h"

namespace safeurl {

// Makes the process non-dumpable (no core file: it holds a password), loads the main window
// with `options` and shows it, calls `started` with it (when given), and runs the message loop
// until the window is closed. Returns the process's exit code, 0. Queries run `check`; not
// given, check_safe_url from the check module, which is loaded (and registers the components
// the check creates by name) at the first query, so that nothing of it stands before the
// window's first frame. A query still running when the window closes is cancelled; if it has
// not ended within its grace the process ends at once (std::_Exit), so that no layer it still
// uses is torn down under it.
int run_tool(int argc, char** argv, const CheckOptions& options = {},
             const std::function<void(MainWindow&)>& started = {}, CheckFunction check = {});

}  // namespace safeurl
