#include "safeurl/app/main_window.h"

#include <string.h>

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include <QAbstractButton>
#include <QByteArray>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRect>
#include <QUrl>

#include "accessibility/accessible_factory.h"
#include "accessibility/focus_frame.h"
#include "accessibility/frame_exposure.h"
#include "accessibility/link_label.h"
#include "accessibility/masked_text_events.h"
#include "accessibility/status_label.h"
#include "background_check.h"
#include "safeurl/app/qt_text.h"
#include "safeurl/app/window_description.h"
#include "safeurl/platform/secrets.h"
#include "safeurl/text/text_ops.h"
#include "status_text.h"
#include "window_fit.h"
#include "window_icon.h"
#include "window_loader.h"

namespace safeurl {

MainWindow::MainWindow(CheckOptions options, CheckFunction check)
    : options_(std::move(options)), check_(std::move(check)) {
  // Before the first widget, so that each gets its interface at its first query.
  install_accessible_interfaces();
  mask_text_events();
  tell_caption_changes(*this);
  load_window(
      *this, main_window_description(), main_window_label_pairs(), main_window_masked_boxes(),
      main_window_read_only_boxes(),
      [this](QWidget& unit, BoundEvent event) {
        switch (event) {
          case BoundEvent::kHelpLabelPressed:
            unit.installEventFilter(this);
            help_labels_.push_back(&unit);
            // The keyboard's way to the same link: no pointer position, no keys held.
            if (auto* link = qobject_cast<LinkLabel*>(&unit)) {
              link->on_press([this] { on_help_label_pressed(0, 0, Qt::NoModifier); });
            }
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
      },
      // The help label is a link, the status line a status line of their own classes.
      [](const UnitDescription& unit, QWidget& window) -> QWidget* {
        if (unit.kind != UnitKind::kLabel) return nullptr;
        if (unit.event == BoundEvent::kHelpLabelPressed) return new LinkLabel(&window);
        if (std::string_view(unit.name) == unit_names::kStatusLabel) {
          return new StatusLabel(&window);
        }
        return nullptr;
      });
  set_up_keyboard(*this, main_window_tab_order(), main_window_default_button(),
                  main_window_input_boxes());
  setWindowIcon(window_icon());
  // Given now, the focus goes there when the window is first activated.
  if (auto* first =
          findChild<QWidget*>(to_qstring(main_window_first_focus()), Qt::FindDirectChildrenOnly)) {
    first->setFocus(Qt::OtherFocusReason);
  }
  show_focus(*this, {generate_button_, findChild<QWidget*>(to_qstring(unit_names::kHelpLabel),
                                                           Qt::FindDirectChildrenOnly)});
  status_line_ =
      findChild<StatusLabel*>(to_qstring(unit_names::kStatusLabel), Qt::FindDirectChildrenOnly);
  if (status_line_ != nullptr) {
    status_line_->setAccessibleName(to_qstring(kStatusAccessibleName));
    // A sentence longer than the line goes on below it: the line grows (fit_controls). One longer
    // than the lines it grows to (an answer of the service's) shows its start.
    status_line_->setWordWrap(true);
    status_line_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  fit_controls();
}

void MainWindow::fit_controls() {
  outer_size_ = fit_to_texts(*this, main_window_description());
  // However small the user makes it, the window keeps every control in view (its right and
  // bottom ones, the button and the status line, were cut off first), with a small gap; a
  // control grown for its text takes the minimum along (a window smaller than it grows).
  constexpr int kGap = 2;
  QRect used;
  for (const QObject* child : children()) {
    if (child->isWidgetType()) used |= static_cast<const QWidget*>(child)->geometry();
  }
  setMinimumSize(used.right() + 1 + kGap, used.bottom() + 1 + kGap);
  // Not shown yet, the window takes its stretched size; shown, the frame keeps it (showEvent).
  if (!isVisible()) resize(outer_size_);
}

bool MainWindow::event(QEvent* event) {
  // A control's text or font has changed: Qt asks its parent, which has no layout, to lay out
  // anew.
  if (event->type() == QEvent::LayoutRequest) fit_controls();
  return QWidget::event(event);
}

void MainWindow::changeEvent(QEvent* event) {
  // A new font or style for the window: the fit is posted, so that it comes once every control
  // has taken it too.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
  }
  QWidget::changeEvent(event);
}

// Out of line, where BackgroundCheck is complete; destroying checks_ cancels its query.
MainWindow::~MainWindow() = default;

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The fonts may have changed since the window was made (the desktop's, or the application's).
  fit_controls();
  // The platform knows the frame only once the window is shown; where it draws one, the client
  // area gives way so that the outer size stays as described.
  const QSize margins = frameGeometry().size() - size();
  if (margins.width() > 0 || margins.height() > 0) resize(outer_size_ - margins);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (running_) checks_->cancel();
  QWidget::closeEvent(event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && running_) {
    cancel_query();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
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
  // Opened, the link changes nothing in the window; a link no program took is told, with the
  // address to open by hand.
  if (!QDesktopServices::openUrl(QUrl(to_qstring(help_link())))) {
    show_status(help_link_failed_status_text());
  }
}

void MainWindow::on_generate_clicked() {
  // A press while a query runs starts nothing (the button is disabled then; this covers a
  // direct call).
  if (running_) return;
  // The boxes' texts as typed, in UTF-8: the query converts them to GBK itself and refuses a
  // character GBK cannot hold instead of sending "?" for it. The UTF-8 copy in between holds
  // the password too, so it is wiped.
  const auto typed = [this](const char* name) {
    auto* box = findChild<QLineEdit*>(to_qstring(name), Qt::FindDirectChildrenOnly);
    if (box == nullptr) return std::string();
    QByteArray utf8 = box->text().toUtf8();
    std::string text(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    platform::wipe_bytes({utf8.constData(), static_cast<std::size_t>(utf8.size())});
    return text;
  };
  CheckInput input;
  try {
    // Field by field, so that a copy made before a failure is in `input`, to be wiped.
    input.user = typed(unit_names::kUserBox);
    input.password = typed(unit_names::kPasswordBox);
    input.url = typed(unit_names::kUrlBox);

    // A disabled widget cannot hold the focus: Qt would hand it on to the next unit in the tab
    // order (the result box, selecting its text). The focus is let go instead, so that keys
    // (Escape among them) go to the window, and it comes back when the query ends.
    focus_at_press_ = focusWidget();
    if (generate_button_ != nullptr) {
      if (focus_at_press_ == generate_button_) generate_button_->clearFocus();
      generate_button_->setEnabled(false);
    }
    show_status(running_status_text());
    running_ = true;
    const std::uint64_t query = ++latest_query_;
    worker().start(std::move(input), options_, [this, query](const CheckResult& result) {
      // A cancelled query was ended by cancel_query already.
      if (running_ && query == latest_query_) end_query(result);
    });
  } catch (const std::exception& failure) {
    // No thread for the queries' worker (std::system_error), or no memory for the query's
    // copies: the query ends here, and the window says so and goes on.
    wipe(input);
    CheckResult not_started;
    not_started.failure = dynamic_cast<const std::system_error*>(&failure) != nullptr
                              ? CheckFailure::kNoThread
                              : CheckFailure::kNoMemoryToSend;
    end_query(not_started);
    return;
  }
  wipe(input);
}

void MainWindow::cancel_query() {
  if (!running_) return;
  checks_->cancel();
  CheckResult cancelled;
  cancelled.failure = CheckFailure::kCancelled;
  end_query(cancelled);
}

BackgroundCheck& MainWindow::worker() {
  if (!checks_) checks_ = std::make_unique<BackgroundCheck>(this, check_);
  return *checks_;
}

void MainWindow::end_query(const CheckResult& result) {
  running_ = false;
  if (generate_button_ != nullptr) generate_button_->setEnabled(true);
  // Back where the keyboard was, unless the user has put it somewhere else meanwhile.
  if (focus_at_press_ != nullptr && focusWidget() == nullptr) {
    focus_at_press_->setFocus(Qt::OtherFocusReason);
  }
  focus_at_press_ = nullptr;
  try {
    // Not JSON, JSON null, or no answer at all: caption and result box stay as they were.
    if (result.shows_answer()) {
      set_caption(concat_text(caption(), ":", result.msg));
      set_unit_text(unit_names::kResultBox, result.msg);
    }
    show_status(status_text(result));
  } catch (const std::bad_alloc&) {
    // No memory to show the answer (its copies for the caption and the box): that is said
    // instead, if there is memory for that; the window goes on either way.
    try {
      CheckResult no_memory;
      no_memory.failure = CheckFailure::kOutOfMemory;
      show_status(status_text(no_memory));
    } catch (const std::bad_alloc&) {
    }
  }
  emit query_finished();
}

void MainWindow::show_status(const Text& sentence) {
  if (status_line_ != nullptr) status_line_->announce(to_qstring(sentence));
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
    // QLineEdit leaves its caret at the end of a text set, scrolled out of view if it is long;
    // the start is what matters (an answer begins with its verdict).
    box->setCursorPosition(0);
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
