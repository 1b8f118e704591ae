#include "safeurl/app/main_window.h"

#include <algorithm>
#include <exception>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QUrl>

#include "background_check.h"
#include "safeurl/app/qt_text.h"
#include "safeurl/app/window_description.h"
#include "window_loader.h"

namespace safeurl {

MainWindow::MainWindow(CheckOptions options) : options_(std::move(options)) {
  load_window(*this, main_window_description(), main_window_label_pairs(),
              main_window_masked_boxes(), [this](QWidget& unit, BoundEvent event) {
                switch (event) {
                  case BoundEvent::kHelpLabelPressed:
                    unit.installEventFilter(this);
                    help_labels_.push_back(&unit);
                    break;
                  case BoundEvent::kGenerateClicked:
                    if (auto* button = qobject_cast<QAbstractButton*>(&unit)) {
                      generate_button_ = button;
                      QObject::connect(button, &QAbstractButton::clicked, this,
                                       [this] { on_generate_clicked(); });
                    }
                    break;
                  case BoundEvent::kNone:
                    break;
                }
              });
  set_up_keyboard(*this, main_window_tab_order(), main_window_default_button(),
                  main_window_input_boxes());
  if (auto* status =
          findChild<QLabel*>(to_qstring(unit_names::kStatusLabel), Qt::FindDirectChildrenOnly)) {
    status->setTextFormat(Qt::PlainText);
    status->setAccessibleName(to_qstring(kStatusAccessibleName));
  }
  outer_size_ = size();
}

// Out of line, where BackgroundCheck is complete; destroying checks_ cancels its query.
MainWindow::~MainWindow() = default;

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The platform knows the frame only once the window is shown; where it draws one, the client
  // area gives way so that the outer size stays as described.
  const QSize margins = frameGeometry().size() - size();
  if (margins.width() > 0 || margins.height() > 0) resize(outer_size_ - margins);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (running_ && checks_) checks_->cancel();
  QWidget::closeEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress &&
      std::find(help_labels_.begin(), help_labels_.end(), watched) != help_labels_.end()) {
    const auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() == Qt::LeftButton) {
      const QPoint at = press->position().toPoint();
      on_help_label_pressed(at.x(), at.y(), press->modifiers());
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::on_help_label_pressed(int /*x*/, int /*y*/, Qt::KeyboardModifiers /*keys*/) {
  QDesktopServices::openUrl(QUrl(to_qstring(help_link())));
}

Text MainWindow::unit_text(const Text& name) const {
  QWidget* unit = findChild<QWidget*>(to_qstring(name), Qt::FindDirectChildrenOnly);
  if (auto* box = qobject_cast<QLineEdit*>(unit)) return from_qstring(box->text());
  if (auto* label = qobject_cast<QLabel*>(unit)) return from_qstring(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(unit)) return from_qstring(button->text());
  return Text();
}

void MainWindow::set_unit_text(const Text& name, const Text& text) {
  QWidget* unit = findChild<QWidget*>(to_qstring(name), Qt::FindDirectChildrenOnly);
  if (auto* box = qobject_cast<QLineEdit*>(unit)) {
    box->setText(to_qstring(text));
  } else if (auto* label = qobject_cast<QLabel*>(unit)) {
    label->setText(to_qstring(text));
  } else if (auto* button = qobject_cast<QAbstractButton*>(unit)) {
    button->setText(to_qstring(text));
  }
}

Text MainWindow::caption() const { return from_qstring(caption_of_title(windowTitle())); }

void MainWindow::set_caption(const Text& caption) {
  setWindowTitle(window_title_of(to_qstring(caption)));
}

}  // namespace safeurl
