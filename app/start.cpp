#include "safeurl/app/start.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageLogContext>
#include <QString>

#include "background_check.h"
#include "display_check.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/secrets.h"
#include "safeurl/platform/stream/stream.h"

namespace safeurl {
namespace {

// Qt's messages while it sets up its platform, printed as Qt prints them, except that its last
// word when it finds no platform it can start ends the process with status 1, not abort(). The
// display's absence is told before Qt is asked, in one line; this is the way out for the rest (a
// platform named that is not installed, say).
void without_abort(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
  if (type == QtFatalMsg) std::_Exit(1);
}

}  // namespace

int run_tool(int argc, char** argv, const CheckOptions& options,
             const std::function<void(MainWindow&)>& started, CheckFunction check) {
  // The window holds a password from its first frame to its end (the demo account's, or the one
  // typed): no core file of this process is written, and no other process of the user may read
  // its memory.
  platform::stop_core_dumps();
  // The components the check creates by name (registering them touches neither the network
  // nor a file).
  platform::stream::register_component();
  platform::script::register_component();
  // The check's X connection stays open until Qt's is made, so that the X server never sees its
  // last client leave (and resets) in between.
  XConnection check_connection;
  if (const std::optional<std::string> line =
          missing_display(display_request(argc, argv), &check_connection)) {
    std::fprintf(stderr, "%s\n", line->c_str());
    return 1;
  }
  const QtMessageHandler previous_handler = qInstallMessageHandler(without_abort);
  QApplication app(argc, argv);
  qInstallMessageHandler(previous_handler);
  check_connection.reset();
  // The desktop entry the window belongs to (its installed safeurl.desktop): a Wayland compositor
  // takes the window's name and icon from it, a taskbar groups by it.
  QGuiApplication::setDesktopFileName(QStringLiteral("safeurl"));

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
