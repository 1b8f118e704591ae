#include "safeurl/app/start.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include <QApplication>

#include "background_check.h"
#include "check_loader.h"
#include "safeurl/query/secrets.h"

namespace safeurl {

int run_tool(int argc, char** argv, const CheckOptions& options,
             const std::function<void(MainWindow&)>& started, CheckFunction check) {
  // The window holds a password from its first frame to its end (the demo account's, or the one
  // typed): no core file of this process is written, and no other process of the user may read
  // its memory.
  stop_core_dumps();
  QApplication app(argc, argv);

  // Loading the window; its result is not examined.
  auto window = std::make_unique<MainWindow>(
      options, check ? std::move(check) : check_from_module(executable_folder()));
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
