// What a masked box tells assistive technology of its text: mask characters only.
//
//   mask_text_events();   // before the first masked box is typed in; again does no harm
//
// Qt's line edit sends every character typed or pasted into a password box, and the whole old
// text when the box is cleared, in clear in its text-changed events, and anything on the
// accessibility bus can read them (a screen reader speaks them). This installs an accessibility
// update handler in front of the one in place (Qt's own route to the bridge, or a test's): each
// text event (inserted, removed, updated) of a QLineEdit whose echo mode is not Normal goes on
// with every character replaced by the box's mask character, or with no text at all for
// NoEcho; every other event goes on unchanged. The box's own text interface stays as Qt has it
// (empty for a masked box). The handler is the process's and lives on the GUI thread. Works
// around Qt 6.4's line edit; it goes once Qt's own text events of a masked box carry no text.
#pragma once

namespace safeurl {

void mask_text_events();

}  // namespace safeurl
