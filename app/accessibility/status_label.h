// The status line: a label whose each new sentence a screen reader speaks as it comes, whatever
// has the keyboard focus.
//
//   auto* line = new StatusLabel(&window);   // hidden until its first sentence
//   line->announce(sentence);               // shown, and spoken unprompted
//
// A screen reader speaks an object of the notification role when it becomes visible; a change of
// a label's text, of its description or of its name, away from the focus, it lets pass in
// silence. So the line has that role (its name is its accessible name, its description the
// sentence shown), and announce() hides and shows it again around each sentence, which speaks
// even the same sentence twice. Both happen within one turn of the event loop, so nothing
// flickers on screen. Works around Qt 6.4, which has no announcement; from Qt 6.8 a
// QAccessibleAnnouncementEvent can say each sentence instead of the hiding and showing.
#pragma once

#include <QLabel>

class QAccessibleInterface;
class QString;

namespace safeurl {

class StatusLabel : public QLabel {
  Q_OBJECT

 public:
  // Plain text, hidden until its first sentence (shown with the window, it would be spoken as an
  // empty notification); made without a text, so that its first accessibility query finds it a
  // StatusLabel.
  explicit StatusLabel(QWidget* parent);

  // Shows `sentence` as the line's text and accessible description, and has a screen reader
  // speak it. The line is visible afterwards (once its window is).
  void announce(const QString& sentence);
};

// The interface of `line`, a StatusLabel (accessible_factory.h).
QAccessibleInterface* make_status_label_interface(QWidget* line);

}  // namespace safeurl
