// A read-only box as assistive technology sees it: read-only there too.
//
//   expose_read_only(*result_box);   // once, before the window is shown
//
// Qt's own interface of a line edit says "editable" even when the box is read-only, and its
// editing interface inserts and deletes text in it whatever the box says (a screen reader's
// insertText call changed the result box). Exposed this way, the box keeps its role, its label as
// its name, its text as its value, and a text interface that reads it and moves its caret and
// selection as the keyboard does, but it is read-only and not editable, and has no editing
// interface.
#pragma once

class QLineEdit;

namespace safeurl {

void expose_read_only(QLineEdit& box);

}  // namespace safeurl
