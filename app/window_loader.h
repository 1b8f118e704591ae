// Makes the widgets of a window description.
#pragma once

#include <functional>
#include <span>

#include <QWidget>

#include "safeurl/app/window_description.h"

namespace safeurl {

// Makes the widget of `unit` as a child of `window`, with no text yet (the loader sets it), or
// returns nullptr to have the loader make the unit's own kind.
using MakeUnit = std::function<QWidget*(const UnitDescription& unit, QWidget& window)>;

// Fills `window` from `units`: the first unit (kind Window) gives the caption, the frame's place
// and the size; every other unit becomes a child widget (QLabel, QLineEdit or QPushButton, or
// what `make` makes for it, of the same kind) whose objectName is the unit's name, placed in the
// client area with its size and text. An edit box
// holds its text whole, however long (a QLineEdit's own default cuts it at 32,767 characters).
// Each pair's label becomes the buddy of its box; the boxes named in `masked` echo as
// passwords, and those named in `read_only` take no typing (their text can still be selected
// and copied). `bind` is called, in the description's order, for every unit whose event is not
// kNone. Units of an unknown kind, and pairs or names naming no unit, are skipped.
void load_window(QWidget& window, std::span<const UnitDescription> units,
                 std::span<const LabelPair> pairs, std::span<const char* const> masked,
                 std::span<const char* const> read_only,
                 const std::function<void(QWidget& unit, BoundEvent event)>& bind,
                 const MakeUnit& make = {});

// The keyboard of a loaded window: Tab walks the units named in `tab_order` in that order (and
// Shift+Tab back); `default_button` is drawn as the default button, and Return in any of
// `input_boxes` presses it as a click does (nothing while it is disabled). Names naming no unit
// are skipped.
void set_up_keyboard(QWidget& window, std::span<const char* const> tab_order,
                     const char* default_button, std::span<const char* const> input_boxes);

}  // namespace safeurl
