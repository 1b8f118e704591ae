#include "safeurl/app/start.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include <QApplication>

#include "background_check.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/query/secrets.h"

namespace safeurl {

int run_tool(int argc, char** argv, const CheckOptions& options,
             const std::function<void(MainWindow&)>& started, CheckFunction check) {
  // The window holds a password from its first frame to its end (the demo account's, or the one
  // typed): no core file of this process is written, and no other process of the user may read
  // its memory.
  stop_core_dumps();
  // The components the check creates by name (registering them touches neither the network
  // nor a file).
  platform::stream::register_component();
  platform::script::register_component();
  QApplication app(argc, argv);

  // Loading the window; its result is not examined.
  auto window = std::make_unique<MainWindow>(options, std::move(check));
  window->show();
  if (started) started(*window);

  // The loop runs while a window exists; closing the main window ends it.
  if (!QApplication::topLevelWidgets().isEmpty()) QApplication::exec();
  window.reset();
  // Nothing is left to save.
  if (BackgroundCheck::abandoned() > 0) std::_Exit(0);
  return 0;
}

}  // namespace safeurl
