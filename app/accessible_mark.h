// Widgets that one of the window's accessibility factories exposes in a way of its own, told by a
// mark on the widget.
//
//   mark_accessible(*status_line, "notification", make_notification);  // before it is shown
//   ... in make_notification: if (marked_accessible(object, "notification")) return new ...;
//
// Qt makes a widget's accessible interface at the first query and keeps it, and the first query
// often comes while the widget is still being built (a label's text sends an event), before it
// can be marked. Marking therefore drops whatever interface Qt has made for the widget so far, so
// that the next query asks the factories again. Mark a widget before the window is shown, while
// no screen reader has met its interface yet.
#pragma once

#include <QAccessible>

class QObject;
class QWidget;

namespace safeurl {

// Marks `widget` as one that `factory` exposes as `kind` (a widget carries one mark; a second
// replaces the first), and drops its interface made so far. The factory is installed with Qt the
// first time a widget is marked for it. On the GUI thread, as every widget is made there.
void mark_accessible(QWidget& widget, const char* kind, QAccessible::InterfaceFactory factory);

// True when `object` is a widget marked with `kind`.
bool marked_accessible(const QObject* object, const char* kind);

}  // namespace safeurl
