// The main window as a screen reader's frame: named by its caption, and told when it changes.
//
//   expose_as_frame(window);   // once, before the window is shown
//
// Qt exposes a plain top-level QWidget as a "filler", which a screen reader does not take for the
// window: its read-title command says nothing, and a new caption (where each answer is written)
// is never told. Exposed with the frame role, the window's accessible name is its caption as
// shown (a literal "[*]" as one, see qt_text.h), unless an accessible name is set, and a change
// of the caption sends the name-changed event.
#pragma once

class QWidget;

namespace safeurl {

void expose_as_frame(QWidget& window);

}  // namespace safeurl
