// Where the keyboard focus is, drawn for the controls whose own look does not show it.
//
//   show_focus(window, {generate_button, help_label});   // after the window's units are made
//
// The generate button is the window's default button, and the style draws its default frame
// whether or not it has the focus, so that focused and unfocused look alike; a label draws no
// focus at all. For each unit given, a style of the window's draws a dashed frame in the text
// colour inside the unit while it has the focus, over what the window's style draws (the edit
// boxes show their focus already). The style is a child of `window` made after the units, so it
// is destroyed after them.
#pragma once

#include <initializer_list>

class QWidget;

namespace safeurl {

void show_focus(QWidget& window, std::initializer_list<QWidget*> units);

}  // namespace safeurl
