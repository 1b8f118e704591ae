// The main window's description: the window itself and its controls, each with its kind, name,
// place, size, text at start and bound event, and the keyboard's walk through them. The loader
// (app/window_loader.h) makes the widgets from it.
//
// Places and sizes are pixels. The window's place is the top-left corner of its frame on the
// screen and its size the frame's outer size; a control's place is relative to the client area.
// Names and texts are GBK.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <span>

namespace safeurl {

// Kinds of window units, each with the kind name the description shows for it.
enum class UnitKind {
  kWindow,   // "窗口"
  kLabel,    // "标签"
  kEditBox,  // "编辑框"
  kButton,   // "按钮"
};

// The event handler a unit is bound to.
enum class BoundEvent {
  kNone,
  kHelpLabelPressed,  // left mouse button pressed -> on_help_label_pressed
  kGenerateClicked,   // clicked -> on_generate_clicked
};

struct UnitDescription {
  UnitKind kind;
  const char* name;   // GBK; "" for the main window, which is addressed as the main window
  int x, y;           // place
  int width, height;  // size
  const char* text;   // GBK text at start (the caption for the window)
  BoundEvent event;
};

// A label and the box it names, which gets the label as its buddy.
struct LabelPair {
  const char* label;
  const char* box;
};

// Names of the controls the handlers address (GBK).
namespace unit_names {
inline constexpr char kHelpLabel[] = "\xb1\xea\xc7\xa9\x35";                 // 标签5
inline constexpr char kUserBox[] = "\xb1\xe0\xbc\xad\xbf\xf2_username";      // 编辑框_username
inline constexpr char kPasswordBox[] = "\xb1\xe0\xbc\xad\xbf\xf2_password";  // 编辑框_password
inline constexpr char kUrlBox[] = "\xb1\xe0\xbc\xad\xbf\xf2_longurl";        // 编辑框_longurl
inline constexpr char kResultBox[] = "\xb1\xe0\xbc\xad\xbf\xf2_result";      // 编辑框_result
inline constexpr char kGenerateButton[] = "\xb0\xb4\xc5\xa5_\xc9\xfa\xb3\xc9";  // 按钮_生成
inline constexpr char kStatusLabel[] = "\xb1\xea\xc7\xa9_\xd7\xb4\xcc\xac";     // 标签_状态
}  // namespace unit_names

// What a screen reader calls the status line: "状态".
inline constexpr char kStatusAccessibleName[] = "\xd7\xb4\xcc\xac";

// The main window first, then its controls in the description's order: the ten of the tool's
// first window, then the status line below them.
std::span<const UnitDescription> main_window_description();

// The four label/box pairs.
std::span<const LabelPair> main_window_label_pairs();

// Names of the edit boxes that mask what is typed in them.
std::span<const char* const> main_window_masked_boxes();

// Names of the edit boxes the program writes and the user only reads (and selects and copies):
// the result box.
std::span<const char* const> main_window_read_only_boxes();

// The units Tab walks, in order: user name, password, URL, the generate button, the result box,
// the help label.
std::span<const char* const> main_window_tab_order();

// The unit that has the keyboard focus when the window first shows: the URL box (the account
// comes prefilled).
const char* main_window_first_focus();

// The window's default button, which Return in any of the input boxes presses: the generate
// button; and those boxes: user name, password, URL.
const char* main_window_default_button();
std::span<const char* const> main_window_input_boxes();

// The link the help label opens: "tencent://message?uin=" and the support contact's number.
const char* help_link();

}  // namespace safeurl
