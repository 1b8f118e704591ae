// Start-up of the tool, for its executable and for tests that run it as a child process.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <functional>

#include "safeurl/app/main_window.h"
#include "safeurl/query/check.h"

namespace safeurl {

// Makes the process non-dumpable (no core file: it holds a password), registers the charset
// stream and the script engine that the check creates by name, loads the main window with
// `options` and shows it, calls `started` with it (when given), and runs the message loop until
// the window is closed. Returns the process's exit code, 0. Without a display to open (none set,
// or one that refuses), it prints one line saying so on standard error and returns 1 before Qt
// is started; Qt's own failure to start a platform ends the process with status 1 too, never
// with abort(). The window's desktop entry is "safeurl" (QGuiApplication::desktopFileName).
// Queries run `check` (the tool's own,
// check_safe_url, unless a test gives another). A query still running when the window closes is
// cancelled; if it has not ended within its grace the process ends at once (std::_Exit), so that
// no layer it still uses is torn down under it.
int run_tool(int argc, char** argv, const CheckOptions& options = {},
             const std::function<void(MainWindow&)>& started = {},
             CheckFunction check = check_safe_url);

}  // namespace safeurl
