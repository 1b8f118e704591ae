#include "status_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QResizeEvent>
#include <QString>

namespace safeurl {

StatusNotification::StatusNotification(QWidget* line) : QWidget(line) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // Nothing to say yet: shown now, it would be spoken as an empty notification.
  hide();
}

StatusLabel::StatusLabel(QWidget* parent)
    : QLabel(parent), notification_(new StatusNotification(this)) {
  setTextFormat(Qt::PlainText);
}

void StatusLabel::announce(const QString& sentence) {
  setText(sentence);
  setAccessibleDescription(sentence);
  notification_->setAccessibleDescription(sentence);
  notification_->hide();
  notification_->show();
}

void StatusLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  notification_->setGeometry(rect());
}

QAccessibleInterface* make_status_label_interface(QWidget* line) {
  // A label's own interface, but with the status-bar role; its name is the widget's accessible
  // name, and its one child the notification.
  return new QAccessibleWidget(line, QAccessible::StatusBar);
}

QAccessibleInterface* make_status_notification_interface(QWidget* notification) {
  // Its description is the sentence; it has no name of its own, so that a screen reader says the
  // sentence alone.
  return new QAccessibleWidget(notification, QAccessible::Notification);
}

}  // namespace safeurl
