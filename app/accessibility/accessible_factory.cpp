#include "accessible_factory.h"

#include <QAccessible>
#include <QLineEdit>
#include <QObject>
#include <QString>

#include "frame_exposure.h"
#include "link_label.h"
#include "safeurl/app/main_window.h"
#include "status_label.h"
#include "text_box.h"

namespace safeurl {
namespace {

QAccessibleInterface* make_interface(const QString& class_name, QObject* object) {
  if (object == nullptr || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  const auto is = [&class_name](const QMetaObject& meta) {
    return class_name == QLatin1String(meta.className());
  };
  if (is(QLineEdit::staticMetaObject)) return make_text_box_interface(widget);
  if (is(MainWindow::staticMetaObject)) return make_frame_interface(widget);
  if (is(LinkLabel::staticMetaObject)) return make_link_interface(widget);
  if (is(StatusLabel::staticMetaObject)) return make_status_label_interface(widget);
  if (is(StatusNotification::staticMetaObject)) return make_status_notification_interface(widget);
  return nullptr;
}

}  // namespace

void install_accessible_interfaces() {
  static bool installed = false;
  if (installed) return;
  QAccessible::installFactory(make_interface);
  installed = true;
}

}  // namespace safeurl
