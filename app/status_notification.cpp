#include "status_notification.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QString>

#include "accessible_mark.h"

namespace safeurl {
namespace {

constexpr char kKind[] = "notification";

// A label's own interface, but with the notification role. Name and description are the
// widget's accessible name and description, as for every widget.
class NotificationInterface : public QAccessibleWidget {
 public:
  explicit NotificationInterface(QWidget* line)
      : QAccessibleWidget(line, QAccessible::Notification) {}
};

QAccessibleInterface* make_notification(const QString& /*class_name*/, QObject* object) {
  if (!marked_accessible(object, kKind)) return nullptr;
  return new NotificationInterface(static_cast<QWidget*>(object));
}

}  // namespace

void expose_as_notification(QLabel& line, const QString& name) {
  mark_accessible(line, kKind, make_notification);
  line.setAccessibleName(name);
  // Nothing to say yet: shown with the window, it would be spoken as an empty notification.
  line.hide();
}

void announce(QLabel& line, const QString& sentence) {
  line.setText(sentence);
  line.setAccessibleDescription(sentence);
  line.hide();
  line.show();
}

}  // namespace safeurl
