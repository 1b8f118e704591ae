// Every edit box (QLineEdit) as assistive technology sees it, through an interface of ours.
//
// Qt 6.4's own line-edit interface says "editable" even when the box is read-only, and its
// editing interface inserts and deletes text in it whatever the box says (a screen reader's
// insertText call changed the result box); it goes once Qt's interface keeps a read-only box
// read-only. This one has the edit box's role, its label as its name and its text as its value,
// and a text interface that reads it and moves its caret and selection as the keyboard does, and
// answers every query by character, word, sentence, line or paragraph at once (Qt 6.4's own
// lookup does not return for a word of Chinese text: text_boundaries.h). A
// read-only box is read-only and not editable there too, and has no editing interface; any
// other box is editable, and its editing interface changes it as typing does. A masked box shows
// nothing of its text: its text and value are empty, as with Qt's own.
#pragma once

class QAccessibleInterface;
class QWidget;

namespace safeurl {

// The interface of `box`, a QLineEdit (accessible_factory.h).
QAccessibleInterface* make_text_box_interface(QWidget* box);

}  // namespace safeurl
