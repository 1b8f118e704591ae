#include "status_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>

namespace safeurl {

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  hide();
}

void StatusLabel::announce(const QString& sentence) {
  setText(sentence);
  setAccessibleDescription(sentence);
  hide();
  show();
}

QAccessibleInterface* make_status_label_interface(QWidget* line) {
  // A label's own interface, but with the notification role. Name and description are the
  // widget's accessible name and description, as for every widget.
  return new QAccessibleWidget(line, QAccessible::Notification);
}

}  // namespace safeurl
