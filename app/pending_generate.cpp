#include "app/main_window.h"
namespace safeurl {
void MainWindow::on_generate_clicked() {}
}  // namespace safeurl
