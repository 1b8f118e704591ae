// The status line as a screen reader's notification, so that each new sentence is spoken as it
// comes, whatever has the keyboard focus.
//
//   expose_as_notification(*status_line, u"状态"_s);   // once, before the window is shown
//   announce(*status_line, sentence);                   // shown, and spoken unprompted
//
// A screen reader speaks an object of the notification role when it becomes visible; a change of
// a label's text, of its description or of its name, away from the focus, it lets pass in
// silence. So the line is exposed with that role (its name stays `name`, its description is the
// sentence shown), and announce() hides and shows it again around each sentence, which speaks
// even the same sentence twice. Both happen within one turn of the event loop, so nothing
// flickers on screen.
#pragma once

class QLabel;
class QString;

namespace safeurl {

// Exposes `line` with the notification role and the accessible name `name`, and hides it until
// its first sentence.
void expose_as_notification(QLabel& line, const QString& name);

// Shows `sentence` in `line`, as its text and its accessible description, and has a screen reader
// speak it. The line is visible afterwards (once its window is).
void announce(QLabel& line, const QString& sentence);

}  // namespace safeurl
