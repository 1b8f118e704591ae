#include "frame_exposure.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QWidget>

#include "accessible_mark.h"
#include "safeurl/app/qt_text.h"

namespace safeurl {
namespace {

constexpr char kKind[] = "frame";

class FrameInterface : public QAccessibleWidget {
 public:
  explicit FrameInterface(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
      return caption_of_title(widget()->windowTitle());
    }
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* make_frame(const QString& /*class_name*/, QObject* object) {
  if (!marked_accessible(object, kKind)) return nullptr;
  return new FrameInterface(static_cast<QWidget*>(object));
}

// Tells a screen reader of each new caption, which Qt does not.
class CaptionWatch : public QObject {
 public:
  explicit CaptionWatch(QWidget& window) : QObject(&window) { window.installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowTitleChange) {
      QAccessibleEvent name_changed(watched, QAccessible::NameChanged);
      QAccessible::updateAccessibility(&name_changed);
    }
    return false;
  }
};

}  // namespace

void expose_as_frame(QWidget& window) {
  mark_accessible(window, kKind, make_frame);
  new CaptionWatch(window);
}

}  // namespace safeurl
