// The generate button's handler: one query on a worker thread, its result shown on the GUI
// thread.
#include <exception>
#include <string>

#include <QAbstractButton>
#include <QLineEdit>

#include "background_check.h"
#include "safeurl/app/main_window.h"
#include "safeurl/app/qt_text.h"
#include "safeurl/app/window_description.h"
#include "safeurl/text/text_ops.h"
#include "status_text.h"

namespace safeurl {

void MainWindow::on_generate_clicked() {
  // A press while a query runs starts nothing (the button is disabled then; this covers a
  // direct call).
  if (running_) return;
  // The boxes' texts as typed, in UTF-8: the query converts them to GBK itself and refuses a
  // character GBK cannot hold instead of sending "?" for it.
  const auto typed = [this](const char* name) {
    auto* box = findChild<QLineEdit*>(to_qstring(name), Qt::FindDirectChildrenOnly);
    return box != nullptr ? box->text().toStdString() : std::string();
  };
  CheckInput input{typed(unit_names::kUserBox), typed(unit_names::kPasswordBox),
                   typed(unit_names::kUrlBox)};
  if (generate_button_ != nullptr) generate_button_->setEnabled(false);
  set_unit_text(unit_names::kStatusLabel, running_status_text());
  try {
    if (!checks_) checks_ = std::make_unique<BackgroundCheck>(this);
    running_ = true;
    checks_->start(std::move(input), options_,
                   [this](const CheckResult& result) { show_result(result); });
  } catch (const std::exception&) {
    // No memory or no thread for the query: it failed, and the window says so.
    show_result(CheckResult{});
  }
}

void MainWindow::show_result(const CheckResult& result) {
  running_ = false;
  if (generate_button_ != nullptr) generate_button_->setEnabled(true);
  // Not JSON, JSON null, or no answer at all: caption and result box stay as they were.
  if (result.shows_answer()) {
    set_caption(concat_text(caption(), ":", result.msg));
    set_unit_text(unit_names::kResultBox, result.msg);
  }
  set_unit_text(unit_names::kStatusLabel, status_text(result));
  emit query_finished();
}

}  // namespace safeurl
