// The window's own icon: the tool's picture in the sizes the desktop shows it at (16, 32, 48 and
// 128 pixels square), built into the program, so the window never shows a generic one, installed
// or not.
#pragma once

#include <QIcon>

namespace safeurl {

// The icon; every size it holds is drawn from the same picture as the installed icons.
QIcon window_icon();

}  // namespace safeurl
