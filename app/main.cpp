// safeurl: start-up of the tool. The platform layer registers its components, the main window
// is loaded from its description, and the message loop runs until the window is closed.
#include <memory>

#include <QApplication>

#include "safeurl/app/main_window.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"

int main(int argc, char** argv) {
  // The platform layer: the components the query creates by name.
  platform::stream::register_component();
  platform::script::register_component();
  QApplication app(argc, argv);

  // Loading the window; its result is not examined.
  auto window = std::make_unique<safeurl::MainWindow>();
  window->show();

  // The loop runs while a window exists; closing the main window ends it.
  if (!QApplication::topLevelWidgets().isEmpty()) QApplication::exec();
  return 0;
}
