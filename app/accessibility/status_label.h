// The status line: a status bar that a screen reader finds and reads on request, and whose each
// new sentence it speaks as it comes, whatever has the keyboard focus.
//
//   auto* line = new StatusLabel(&window);   // empty until its first sentence
//   line->announce(sentence);               // shown, and spoken unprompted
//
// The line has the status-bar role (its name is its accessible name, its description the sentence
// shown), so that a screen reader's
// status-bar command finds it and reads what it holds. A status bar's change, away from the
// focus, a screen reader lets pass in silence; an object of the notification role it speaks when
// it becomes visible. So the line holds one child of that role over its whole area, drawing
// nothing, whose description is the sentence shown, and announce() hides and shows that child
// again around each sentence, which speaks even the same sentence twice; inside a status bar, the
// notification is what the status-bar command reads. Both happen within one turn of the event
// loop, so nothing flickers on screen. Works around Qt 6.4, which has no announcement; from Qt
// 6.8 a QAccessibleAnnouncementEvent on the line can say each sentence instead of the child.
#pragma once

#include <QLabel>
#include <QWidget>

class QAccessibleInterface;
class QResizeEvent;
class QString;

namespace safeurl {

// The status line's notification: its child, over its whole area, drawing nothing and taking
// neither the focus nor the mouse; hidden until the first sentence.
class StatusNotification : public QWidget {
  Q_OBJECT

 public:
  explicit StatusNotification(QWidget* line);
};

class StatusLabel : public QLabel {
  Q_OBJECT

 public:
  // Plain text, empty; made without a text, so that its first accessibility query finds it a
  // StatusLabel.
  explicit StatusLabel(QWidget* parent);

  // Shows `sentence` as the line's text and as the line's and the notification's description,
  // and has a screen reader speak it.
  void announce(const QString& sentence);

  StatusNotification* notification() const { return notification_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  StatusNotification* notification_;
};

// The interfaces of `line`, a StatusLabel, and of its `notification` (accessible_factory.h).
QAccessibleInterface* make_status_label_interface(QWidget* line);
QAccessibleInterface* make_status_notification_interface(QWidget* notification);

}  // namespace safeurl
