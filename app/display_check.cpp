#include "display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include <xcb/xcb.h>
#include <QDir>
#include <QLibraryInfo>
#include <QString>
#include <QStringList>

namespace safeurl {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// "a;b:opt" -> {"a", "b"}
std::vector<std::string> platform_names(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    const std::size_t end = list.find(';');
    std::string_view entry = list.substr(0, end);
    entry = entry.substr(0, entry.find(':'));
    if (!entry.empty()) names.emplace_back(entry);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return names;
}

bool is_x(std::string_view platform) { return platform == "xcb"; }
bool is_wayland(std::string_view platform) { return platform.starts_with("wayland"); }

// A connection to the X server at `display` that it accepted (with its authorisation), as Qt's
// xcb platform would make it; null when it refused. A server that is resetting, its last client
// just gone, refuses for a few milliseconds: the connection is tried again for a short while.
XConnection x_connection(const std::string& display) {
  if (display.empty()) return nullptr;
  constexpr int kTries = 5;
  constexpr auto kPause = std::chrono::milliseconds(20);
  for (int attempt = 1;; ++attempt) {
    XConnection connection(xcb_connect(display.c_str(), nullptr));
    if (xcb_connection_has_error(connection.get()) == 0) return connection;
    if (attempt == kTries) return nullptr;
    std::this_thread::sleep_for(kPause);
  }
}

// True when a Wayland compositor listens on the socket at `path`.
bool wayland_reachable(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool reached =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return reached;
}

// True when a directory Qt loads platform plugins from holds its Wayland plugin: Qt's own plugin
// folder, each folder of $QT_PLUGIN_PATH, and $QT_QPA_PLATFORM_PLUGIN_PATH.
bool wayland_plugin_installed() {
  QStringList folders = {QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                         QStringLiteral("/platforms")};
  for (const QString& folder :
       qEnvironmentVariable("QT_PLUGIN_PATH").split(u':', Qt::SkipEmptyParts)) {
    folders.append(folder + QStringLiteral("/platforms"));
  }
  const QString platform_folder = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
  if (!platform_folder.isEmpty()) folders.append(platform_folder);
  for (const QString& folder : folders) {
    if (!QDir(folder).entryList({QStringLiteral("libqwayland-*.so")}, QDir::Files).isEmpty()) {
      return true;
    }
  }
  return false;
}

}  // namespace

void XDisconnect::operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }

DisplayRequest display_request(int argc, char** argv) {
  DisplayRequest request;
  std::string platform = environment("QT_QPA_PLATFORM");
  bool display_given = false;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string_view option = argv[i];
    if (option.starts_with("--")) option.remove_prefix(1);
    if (option == "-platform") {
      platform = argv[++i];
    } else if (option == "-display") {
      request.x_display = argv[++i];
      display_given = true;
    }
  }
  request.platforms = platform_names(platform);
  if (!display_given) request.x_display = environment("DISPLAY");

  // Where the Wayland client library looks: $WAYLAND_DISPLAY (by default "wayland-0"), as a path
  // or as a name in $XDG_RUNTIME_DIR.
  request.wayland_display = environment("WAYLAND_DISPLAY");
  request.wayland_fd = !environment("WAYLAND_SOCKET").empty();
  const std::string name = request.wayland_display.empty() ? "wayland-0" : request.wayland_display;
  const std::string runtime_dir = environment("XDG_RUNTIME_DIR");
  if (name.starts_with('/')) {
    request.wayland_socket = name;
  } else if (!runtime_dir.empty()) {
    request.wayland_socket = runtime_dir + "/" + name;
  }
  if (request.platforms.empty() ||
      std::any_of(request.platforms.begin(), request.platforms.end(),
                  [](const std::string& p) { return is_wayland(p); })) {
    request.wayland_plugin = wayland_plugin_installed();
  }
  return request;
}

std::optional<std::string> missing_display(const DisplayRequest& request, XConnection* held) {
  bool try_x = request.platforms.empty();
  // Left to itself Qt goes to Wayland only where the session names a compositor.
  bool try_wayland =
      request.platforms.empty() && (!request.wayland_display.empty() || request.wayland_fd);
  for (const std::string& platform : request.platforms) {
    if (is_x(platform)) {
      try_x = true;
    } else if (is_wayland(platform)) {
      try_wayland = true;
    } else {
      return std::nullopt;
    }
  }
  if (try_x) {
    if (XConnection connection = x_connection(request.x_display)) {
      if (held != nullptr) *held = std::move(connection);
      return std::nullopt;
    }
  }
  if (try_wayland && request.wayland_plugin &&
      (request.wayland_fd || wayland_reachable(request.wayland_socket))) {
    return std::nullopt;
  }

  std::vector<std::string> tried;
  if (try_x && !request.x_display.empty()) tried.push_back("display " + request.x_display);
  if (try_wayland && request.wayland_fd) {
    tried.emplace_back("the Wayland display of WAYLAND_SOCKET");
  } else if (try_wayland && !request.wayland_socket.empty()) {
    tried.push_back("Wayland display " + request.wayland_socket);
  }
  std::string line = "safeurl: the window needs a display, and ";
  if (tried.empty()) {
    line += try_x ? "none is set (DISPLAY is empty)" : "none is set (WAYLAND_DISPLAY is empty)";
  } else if (tried.size() == 1) {
    line += tried[0] + " cannot be opened";
  } else {
    line += "neither " + tried[0] + " nor " + tried[1] + " can be opened";
  }
  if (try_wayland && !request.wayland_plugin) {
    line += " (Qt's Wayland platform plugin is not installed: package qt6-wayland)";
  }
  return line;
}

}  // namespace safeurl
