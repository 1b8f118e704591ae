#include "window_loader.h"

#include <limits>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "safeurl/app/qt_text.h"

namespace safeurl {
namespace {

// `made` as a `W`, or a new W when nothing was made; nullptr (and `made` gone) when it is not one.
template <class W>
W* unit_widget(QWidget* made, QWidget& window) {
  if (made == nullptr) return new W(&window);
  auto* widget = qobject_cast<W*>(made);
  if (widget == nullptr) delete made;
  return widget;
}

QWidget* make_unit(const UnitDescription& unit, QWidget& window, const MakeUnit& make) {
  if (unit.kind == UnitKind::kWindow) return nullptr;
  QWidget* made = make ? make(unit, window) : nullptr;
  const QString text = to_qstring(unit.text);
  switch (unit.kind) {
    case UnitKind::kLabel: {
      auto* label = unit_widget<QLabel>(made, window);
      if (label != nullptr) label->setText(text);
      return label;
    }
    case UnitKind::kEditBox: {
      auto* box = unit_widget<QLineEdit>(made, window);
      if (box == nullptr) return nullptr;
      box->setMaxLength(std::numeric_limits<int>::max());
      box->setText(text);
      return box;
    }
    case UnitKind::kButton: {
      auto* button = unit_widget<QPushButton>(made, window);
      if (button != nullptr) button->setText(text);
      return button;
    }
    case UnitKind::kWindow:
      break;
  }
  return nullptr;
}

}  // namespace

void load_window(QWidget& window, std::span<const UnitDescription> units,
                 std::span<const LabelPair> pairs, std::span<const char* const> masked,
                 std::span<const char* const> read_only,
                 const std::function<void(QWidget& unit, BoundEvent event)>& bind,
                 const MakeUnit& make) {
  if (units.empty()) return;
  const UnitDescription& frame = units.front();
  window.setWindowTitle(window_title_of(to_qstring(frame.text)));
  // Without a window manager the frame and the client area coincide; with one, move() places
  // the frame and resize() sizes the client area.
  window.move(frame.x, frame.y);
  window.resize(frame.width, frame.height);
  if (frame.event != BoundEvent::kNone) bind(window, frame.event);

  for (const UnitDescription& unit : units.subspan(1)) {
    QWidget* widget = make_unit(unit, window, make);
    if (widget == nullptr) continue;
    widget->setObjectName(to_qstring(unit.name));
    widget->setGeometry(unit.x, unit.y, unit.width, unit.height);
    if (unit.event != BoundEvent::kNone) bind(*widget, unit.event);
  }

  for (const LabelPair& pair : pairs) {
    auto* label = window.findChild<QLabel*>(to_qstring(pair.label), Qt::FindDirectChildrenOnly);
    auto* box = window.findChild<QWidget*>(to_qstring(pair.box), Qt::FindDirectChildrenOnly);
    if (label != nullptr && box != nullptr) label->setBuddy(box);
  }
  for (const char* name : masked) {
    auto* box = window.findChild<QLineEdit*>(to_qstring(name), Qt::FindDirectChildrenOnly);
    if (box != nullptr) box->setEchoMode(QLineEdit::Password);
  }
  for (const char* name : read_only) {
    auto* box = window.findChild<QLineEdit*>(to_qstring(name), Qt::FindDirectChildrenOnly);
    if (box != nullptr) box->setReadOnly(true);
  }
}

void set_up_keyboard(QWidget& window, std::span<const char* const> tab_order,
                     const char* default_button, std::span<const char* const> input_boxes) {
  const auto unit = [&window](const char* name) {
    return window.findChild<QWidget*>(to_qstring(name), Qt::FindDirectChildrenOnly);
  };
  QWidget* previous = nullptr;
  for (const char* name : tab_order) {
    QWidget* next = unit(name);
    if (next == nullptr) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, next);
    // Advances only past units that were found, so A, missing, C still links A to C.
    previous = next;
  }
  auto* button = qobject_cast<QPushButton*>(unit(default_button));
  if (button == nullptr) return;
  // The default mark makes Return press the button only within a QDialog, and `window` may be a
  // plain QWidget, hence the connections below.
  button->setDefault(true);
  // Call this once per window: a second call would connect each box again, and one Return would
  // click twice.
  for (const char* name : input_boxes) {
    if (auto* box = qobject_cast<QLineEdit*>(unit(name))) {
      // click() does nothing on a disabled button.
      QObject::connect(box, &QLineEdit::returnPressed, button, &QAbstractButton::click);
    }
  }
}

}  // namespace safeurl
