// The window's accessible interfaces, chosen by class name in one factory, as Qt's own widget
// factory chooses its own.
//
//   install_accessible_interfaces();   // before the window's first widget is made
//
// Every QLineEdit gets the text box's interface (text_box.h), the main window the frame's
// (frame_exposure.h), a LinkLabel the link's (link_label.h) and a StatusLabel and its
// StatusNotification the status line's (status_label.h); every other object keeps Qt's own. Qt asks
// the factory for each class of an object from the most derived one up, the first time the object
// is queried, and keeps what it gets: a class of ours is therefore made with no text (a label's
// text sends an event, which is a query), so that the first query comes once the object is of its
// own class.
//
// Places and sizes are the interfaces' on the screen, and right there. In window coordinates
// Qt 6.4's AT-SPI bridge moves only each rectangle's top-left corner by the window's place, so
// every size it gives there (Qt's objects' and these alike) grows by that offset; nothing of
// ours can mend that, and it goes once Qt's bridge moves whole rectangles.
#pragma once

namespace safeurl {

// Installs the factory with Qt, once; again does nothing. On the GUI thread, after the
// QApplication is made (Qt's own factories are installed then, and the latest one installed is
// asked first).
void install_accessible_interfaces();

}  // namespace safeurl
