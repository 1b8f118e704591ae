#include "frame_exposure.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QWidget>

#include "safeurl/app/qt_text.h"

namespace safeurl {
namespace {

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

QAccessibleInterface* make_frame_interface(QWidget* window) { return new FrameInterface(window); }

void tell_caption_changes(QWidget& window) { new CaptionWatch(window); }

}  // namespace safeurl
