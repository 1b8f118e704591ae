// app_close_child <service URL>: the tool as it starts, against the given service, with 生成
// pressed at once; the window is closed when standard input reaches its end. A test times how
// long the process takes to exit after that while the query hangs.
#include <unistd.h>

#include <QSocketNotifier>

#include "safeurl/app/start.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  safeurl::CheckOptions options;
  options.service_url = argv[1];
  return safeurl::run_tool(argc, argv, options, [](safeurl::MainWindow& window) {
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
    QObject::connect(input, &QSocketNotifier::activated, &window, [&window, input] {
      char buffer[64];
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
        input->setEnabled(false);
        window.close();
      }
    });
    window.on_generate_clicked();
  });
}
