// app_screen_reader_tool <service URL> [URL box text]: the tool exactly as it starts
// (app/start.h), but with its queries going to the given service and, when given, the URL box
// holding the given text (UTF-8), for the screen-reader test to drive from the keyboard.
#include <optional>
#include <string>

#include "safeurl/app/qt_text.h"
#include "safeurl/app/start.h"
#include "safeurl/app/window_description.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  safeurl::CheckOptions options;
  options.service_url = argv[1];
  const std::optional<std::string> url_text =
      argc > 2 ? std::optional<std::string>(argv[2]) : std::nullopt;
  return safeurl::run_tool(argc, argv, options, [&url_text](safeurl::MainWindow& window) {
    if (url_text) {
      window.set_unit_text(safeurl::unit_names::kUrlBox,
                           safeurl::from_qstring(QString::fromStdString(*url_text)));
    }
  });
}
