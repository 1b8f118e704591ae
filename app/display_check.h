// Whether the window has a display to open, asked before Qt is. Qt's windowing platforms (X
// through xcb, and Wayland) that cannot reach their display print several lines of advice and
// abort the process; the tool says instead, in one line, that it needs a display, and ends with
// a status.
//
//   missing_display({.platforms = {}, .x_display = ":4999"})   // no server on :4999
//     == "safeurl: the window needs a display, and display :4999 cannot be opened"
//   missing_display({.platforms = {"offscreen"}}) == std::nullopt   // needs none
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace safeurl {

// The platforms Qt is asked for and the displays they would open.
struct DisplayRequest {
  // The platforms asked for ("-platform" on the command line, else QT_QPA_PLATFORM, a ";" list
  // Qt tries in turn), without their ":" options; empty when neither asks, and Qt picks X or
  // Wayland by itself.
  std::vector<std::string> platforms;
  std::string x_display;        // "-display"'s value, else $DISPLAY; empty when neither is given
  std::string wayland_display;  // $WAYLAND_DISPLAY, as given; may be empty
  std::string wayland_socket;   // the path of the Wayland socket it names; empty when none can be
  bool wayland_fd = false;      // $WAYLAND_SOCKET hands over a connected socket
  // Qt's Wayland platform plugin (platforms/libqwayland-*.so) is installed where Qt looks for
  // its platform plugins: without it no compositor is of use to the window.
  bool wayland_plugin = false;
};

// Reads the request from the command line (Qt's own "-platform" and "-display", with one dash or
// two) and the environment, and looks for Qt's Wayland plugin (without starting Qt).
DisplayRequest display_request(int argc, char** argv);

struct XDisconnect {
  void operator()(xcb_connection_t* connection) const;
};
// The check's own connection to the X server, to be held until Qt has made its own: an X server
// whose last client leaves resets, and a connection made while it does is refused, so a check
// that left at once would leave Qt's connection to that moment.
using XConnection = std::unique_ptr<xcb_connection_t, XDisconnect>;

// The one line to print when the window cannot reach a display: every platform asked for is X
// or Wayland, and no display of theirs accepts a connection. std::nullopt when one does, or when
// another platform (offscreen, minimal, vnc, ...) is asked for: those need no display, or tell
// of their own failure. A Wayland display counts only with Qt's Wayland plugin; the line names
// its package when it is missing:
//
//   missing_display({.wayland_display = "wayland-0", .wayland_socket = "/run/user/1/wayland-0"})
//     == "safeurl: the window needs a display, and Wayland display /run/user/1/wayland-0 cannot
//         be opened (Qt's Wayland platform plugin is not installed: package qt6-wayland)" When the
//         X display accepts, its connection is handed to `held` (when
// given) rather than closed.
std::optional<std::string> missing_display(const DisplayRequest& request,
                                           XConnection* held = nullptr);

}  // namespace safeurl
