// The main window as a screen reader's frame: named by its caption, and told when it changes.
//
//   tell_caption_changes(window);   // once, as the window is made
//
// Qt 6.4 exposes a plain top-level QWidget as a "filler", which a screen reader does not take for
// the window (its read-title command says nothing), and tells no change of its title (where each
// answer is written); both go once Qt exposes a top-level widget as a window and tells its title
// changes. The window's interface has the window role, and its accessible name is its caption as
// shown (a literal "[*]" as one, see qt_text.h), unless an accessible name is set.
#pragma once

class QAccessibleInterface;
class QWidget;

namespace safeurl {

// The interface of `window` (accessible_factory.h).
QAccessibleInterface* make_frame_interface(QWidget* window);

// Sends the name-changed event of `window` at each change of its title.
void tell_caption_changes(QWidget& window);

}  // namespace safeurl
