// The tool started as its users start it, without a display to open: it says so in one line
// and ends with a status, rather than aborting after Qt's advice; a platform that needs no
// display still starts, and so does the window that is its X server's only client.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QDir>
#include <QLibraryInfo>

#include "bench/support/x_server.h"
#include "safeurl/tools/child_process.h"
#include "tests/support/temp_dir.h"

namespace safeurl {
namespace {

using standin::ChildOptions;
using standin::ChildProcess;
using standin::ProcessResult;

// What a session may set to name a display, all removed for each case.
const std::vector<std::string> kDisplayVariables = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                                    "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"};

struct NoDisplayCase {
  const char* what;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  const char* said;  // in the line
};

TEST(StartTest, WithoutADisplayTheWindowSaysSoInOneLineAndFails) {
  testing_support::TempDir runtime("safeurl-start-");
  const std::string no_compositor = "WAYLAND_DISPLAY=" + runtime.path() + "/wayland-none";
  const NoDisplayCase cases[] = {
      {"none set", {}, {}, "none is set"},
      {"DISPLAY of no server", {}, {"DISPLAY=:4999"}, "display :4999 cannot be opened"},
      {"-display of no server", {"-display", ":4998"}, {}, "display :4998 cannot be opened"},
      {"--display", {"--display", ":4997"}, {}, "display :4997 cannot be opened"},
      {"X asked for, no server", {"-platform", "xcb"}, {"DISPLAY=:4999"}, ":4999"},
      {"Wayland asked for, no compositor",
       {},
       {"QT_QPA_PLATFORM=wayland", no_compositor},
       "wayland-none cannot be opened"},
      {"either, neither there", {}, {"DISPLAY=:4999", no_compositor}, "neither display :4999"},
  };
  for (const NoDisplayCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {SAFEURL_TOOL};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ChildProcess tool(argv, ChildOptions{.environment = c.environment, .unset = kDisplayVariables});
    ASSERT_TRUE(tool.started());
    const ProcessResult result = tool.wait();
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_TRUE(result.err.starts_with("safeurl: the window needs a display")) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
  }
}

// A socket, closed with its holder.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A compositor that listens is of no use to a Qt without its Wayland plugin: the line says so and
// names the plugin's package.
TEST(StartTest, AWaylandDisplayWithoutQtsWaylandPluginIsToldInOneLine) {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
  if (!platforms.entryList({"libqwayland-*.so"}, QDir::Files).isEmpty()) {
    GTEST_SKIP() << "Qt's Wayland plugin is installed here";
  }
  testing_support::TempDir runtime("safeurl-start-");
  const std::string path = runtime.path() + "/wayland-1";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.data(), path.size());
  const Socket compositor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(compositor.fd(), 0);
  ASSERT_EQ(::bind(compositor.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
            0);
  ASSERT_EQ(::listen(compositor.fd(), 4), 0);

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"-platform", "wayland"}}) {
    std::vector<std::string> argv = {SAFEURL_TOOL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess tool(
        argv, ChildOptions{.environment = {"WAYLAND_DISPLAY=" + path}, .unset = kDisplayVariables});
    ASSERT_TRUE(tool.started());
    const ProcessResult result = tool.wait();
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err,
              "safeurl: the window needs a display, and Wayland display " + path +
                  " cannot be opened (Qt's Wayland platform plugin is not installed: package "
                  "qt6-wayland)\n");
  }
}

// The check stands aside for a platform that needs no display: the window starts and ends as
// usual.
TEST(StartTest, APlatformWithoutADisplayStillStarts) {
  std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen"};
  // Its query goes to a loopback port where nothing listens; standard input ends at once, and
  // with it the window.
  ChildProcess tool(
      {SAFEURL_CLOSE_CHILD, "http://127.0.0.1:9/"},
      ChildOptions{.environment = environment, .unset = {"DISPLAY", "WAYLAND_DISPLAY"}});
  ASSERT_TRUE(tool.started());
  const ProcessResult result = tool.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.find("display"), std::string::npos) << result.err;
}

// The window as its X server's only client, on a fresh server each time (one that resets when its
// last client leaves, as a session's own may): it starts and ends as usual, every time.
TEST(StartTest, TheWindowStartsAsItsXServersOnlyClient) {
  // Under AddressSanitizer its strndup check stays off for the window, as for the other tests on
  // an X server: the X keyboard library copies atom names from reply buffers soundly, with no
  // zero byte after them.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options =
      std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":intercept_strndup=0";
  constexpr int kStarts = 8;
  for (int start = 0; start < kStarts; ++start) {
    SCOPED_TRACE(start);
    const bench_support::XServer x;
    ASSERT_FALSE(x.display().empty());
    ChildProcess tool({SAFEURL_CLOSE_CHILD, "http://127.0.0.1:9/"},
                      ChildOptions{.environment = {"DISPLAY=" + x.display(), asan_options},
                                   .unset = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM",
                                             "XDG_SESSION_TYPE"}});
    ASSERT_TRUE(tool.started());
    const ProcessResult result = tool.wait();
    EXPECT_EQ(result.status, 0) << result.err;
  }
}

}  // namespace
}  // namespace safeurl
