// The window's controls fitted to their texts in the fonts they have.
//
//   const QSize frame = fit_to_texts(window, main_window_description());
//
// Each control starts at its described place and size, and at the default font that is where it
// stays. Where its text does not fit (a larger desktop font, a longer support contact), the
// control grows to hold it: a wrapping label (the status line) keeps its width and takes the
// lines its text wraps to, up to kMaxWrappedLines; any other control widens and heightens. The
// space between the controls' edges stretches with it, so that whatever lies to the right of a
// grown control, or below it, moves along by as much: no two controls that were apart come to
// overlap, the rows and columns of the description stay rows and columns, and the window's size
// stretches too.
//
// A control's text fits when it lies whole in the rectangle its style draws that text in (a
// label's contents, a box's line, a button's label area) at the control's font. An edit box is
// fitted to its text at start; a longer one, typed or an answer, it scrolls.
#pragma once

#include <span>

#include <QSize>

#include "safeurl/app/window_description.h"

class QWidget;

namespace safeurl {

// The most lines a wrapping label grows to; a longer text (an answer of the service's, carried
// by the status line) shows its start, and is whole in the result box.
inline constexpr int kMaxWrappedLines = 4;

// Places and sizes the children of `window` named by `units` (the window unit first, as in the
// description) to fit their texts, as above. Returns the window's described size stretched as
// the controls' space was: the described size itself when nothing grew. Units naming no child
// are skipped.
QSize fit_to_texts(QWidget& window, std::span<const UnitDescription> units);

}  // namespace safeurl
