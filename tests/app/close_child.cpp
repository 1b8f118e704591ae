// app_close_child <service URL>: the tool as it starts, against the given service, with 生成
// pressed at once; the window is closed when standard input reaches its end. A test times how
// long the process takes to exit after that while the query hangs. The check is linked in
// rather than loaded from the check module, which lives beside the tool's own executable.
#include <unistd.h>

#include <QSocketNotifier>

#include "safeurl/app/start.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  platform::stream::register_component();
  platform::script::register_component();
  safeurl::CheckOptions options;
  options.service_url = argv[1];
  return safeurl::run_tool(
      argc, argv, options,
      [](safeurl::MainWindow& window) {
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
        QObject::connect(input, &QSocketNotifier::activated, &window, [&window, input] {
          char buffer[64];
          if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input->setEnabled(false);
            window.close();
          }
        });
        window.on_generate_clicked();
      },
      safeurl::check_safe_url);
}
