// The help label as a link that the keyboard reaches and a screen reader presents as one.
//
//   expose_as_link(*help_label, [this] { open_help(); });   // once, before the window is shown
//
// A label takes no focus and has no action, so a keyboard user could never open the help link.
// Exposed as a link, the label can take the focus from Tab (a click still does not move the
// focus), presents itself with the link role, its text as its name and a press action, and
// Return, Enter or Space on it, like that action, calls `press`. Its mouse handling is the
// caller's and stays as it is.
#pragma once

#include <functional>

class QLabel;

namespace safeurl {

void expose_as_link(QLabel& label, std::function<void()> press);

}  // namespace safeurl
