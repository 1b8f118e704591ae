/*
 * Describes the main window as constant tables: one row per unit with its place, size, starting
 * text and event, and lists that point at rows by name. The functions below hand out views of
 * these static arrays, so callers free nothing. load_window and set_up_keyboard take tables of
 * these shapes and find widgets by object name, so a list entry that matches no row is silently
 * skipped.
 */
#include "safeurl/app/window_description.h"

#include "safeurl/settings/build_settings.h"

namespace safeurl {
namespace {

using enum UnitKind;
using enum BoundEvent;
namespace n = unit_names;

// GBK texts of the description. A digit behind a double-byte character is written as an escape
// too ("\x35" for 5), so that it does not join the hex escape in front of it.
constexpr char kCaption[] = "\xd3\xf2\xc3\xfb\xc0\xb9\xbd\xd8\xbc\xec\xb2\xe2";  // 域名拦截检测
// Escapes are read before adjacent literals are joined, so a leading digit of the contact cannot
// extend the last one.
constexpr char kHelpText[] = "\xb0\xef\xd6\xfaQQ" SAFEURL_SUPPORT_CONTACT_LITERAL;  // 帮助QQ…
constexpr char kUrlLabelText[] =
    "\xb4\xfd\xbc\xec\xb2\xe2\xcd\xf8\xd6\xb7\xa3\xba";          // 待检测网址：
constexpr char kGenerateText[] = "\xc9\xfa\xb3\xc9";             // 生成
constexpr char kResultLabelText[] = "\xbd\xe1\xb9\xfb\xa3\xba";  // 结果：
constexpr char kPasswordLabelText[] = "\xc3\xdc\xc2\xeb:";       // 密码:
constexpr char kUserLabelText[] = "\xd3\xc3\xbb\xa7\xc3\xfb:";   // 用户名:

constexpr char kLabel4[] = "\xb1\xea\xc7\xa9\x34";  // 标签4
constexpr char kLabel3[] = "\xb1\xea\xc7\xa9\x33";  // 标签3
constexpr char kLabel2[] = "\xb1\xea\xc7\xa9\x32";  // 标签2
constexpr char kLabel1[] = "\xb1\xea\xc7\xa9\x31";  // 标签1

// clang-format off
constexpr UnitDescription kMainWindow[] = {
  // kind     name                place       size        text at start          event bound
  {kWindow,  "",                   50,  50,   380, 280,   kCaption,               kNone},
  {kLabel,   n::kHelpLabel,        28,  187,  112, 24,    kHelpText,              kHelpLabelPressed},
  {kLabel,   kLabel4,              22,  108,  72,  24,    kUrlLabelText,          kNone},
  {kEditBox, n::kUrlBox,           106, 111,  234, 20,    build::kExampleUrl,     kNone},
  {kButton,  n::kGenerateButton,   195, 182,  104, 32,    kGenerateText,          kGenerateClicked},
  {kLabel,   kLabel3,              11,  150,  52,  24,    kResultLabelText,       kNone},
  {kLabel,   kLabel2,              66,  71,   40,  24,    kPasswordLabelText,     kNone},
  {kLabel,   kLabel1,              64,  31,   48,  24,    kUserLabelText,         kNone},
  {kEditBox, n::kResultBox,        72,  153,  296, 20,    "",                     kNone},
  {kEditBox, n::kPasswordBox,      120, 72,   152, 20,    build::kDemoPassword,   kNone},
  {kEditBox, n::kUserBox,          120, 32,   152, 20,    build::kDemoUser,       kNone},
  {kLabel,   n::kStatusLabel,      11,  222,  358, 24,    "",                     kNone},
};

// The label numbers do not run down the window: 1 stands at y 31, 2 at 71, 4 at 108 and 3 at 150,
// each beside its box.
constexpr LabelPair kLabelPairs[] = {
  {kLabel1, n::kUserBox},
  {kLabel2, n::kPasswordBox},
  {kLabel4, n::kUrlBox},
  {kLabel3, n::kResultBox},
};
// clang-format on

constexpr const char* kMaskedBoxes[] = {n::kPasswordBox};

constexpr const char* kReadOnlyBoxes[] = {n::kResultBox};

// The result box follows the button although it stands higher (y 153 against 182), so Tab goes
// from the button to the result. A QLabel takes no focus by default, so Tab stops at the help
// label only if it is given a focus policy.
constexpr const char* kTabOrder[] = {n::kUserBox,        n::kPasswordBox, n::kUrlBox,
                                     n::kGenerateButton, n::kResultBox,   n::kHelpLabel};

constexpr const char* kInputBoxes[] = {n::kUserBox, n::kPasswordBox, n::kUrlBox};

// Uses the same macro as kHelpText, so the contact shown and the one in the link agree.
constexpr char kHelpLink[] = "tencent://message?uin=" SAFEURL_SUPPORT_CONTACT_LITERAL;

}  // namespace

// The kWindow row must stay first: load_window takes the front row as the frame.
std::span<const UnitDescription> main_window_description() { return kMainWindow; }

std::span<const LabelPair> main_window_label_pairs() { return kLabelPairs; }

std::span<const char* const> main_window_masked_boxes() { return kMaskedBoxes; }

std::span<const char* const> main_window_read_only_boxes() { return kReadOnlyBoxes; }

std::span<const char* const> main_window_tab_order() { return kTabOrder; }

// Differs from the start of the tab order; load_window and set_up_keyboard do not set the focus,
// so it is left to their caller.
const char* main_window_first_focus() { return n::kUrlBox; }

const char* main_window_default_button() { return n::kGenerateButton; }

std::span<const char* const> main_window_input_boxes() { return kInputBoxes; }

const char* help_link() { return kHelpLink; }

}  // namespace safeurl
