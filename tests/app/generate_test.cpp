// The generate button end to end: the real window, the real request over loopback, the real
// charset conversion and JSON object, with the query on its worker thread. How the window shows
// each way a check ends is tested through its check seam (query_test.cpp), and the network
// faults behind them with the check itself (tests/query).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QWindow>
#include <QtTest/QTest>

#include "safeurl/app/main_window.h"
#include "safeurl/app/qt_text.h"
#include "safeurl/settings/build_settings.h"
#include "safeurl/tools/service.h"
#include "safeurl/tools/service_process.h"
#include "tests/support/hostile_server.h"
#include "tests/support/httplib_server.h"
#include "tests/support/qt_offscreen.h"
#include "tests/support/qt_utf8.h"
#include "tests/support/run_query.h"

extern char** environ;

namespace safeurl {
namespace {

using testing_support::Connection;
using testing_support::HostileServer;
using testing_support::LoopbackServer;
using testing_support::run_query;
using testing_support::u8;
using namespace std::chrono_literals;

QLineEdit* box(MainWindow& window, const char* name_utf8) {
  return window.findChild<QLineEdit*>(u8(name_utf8), Qt::FindDirectChildrenOnly);
}
QString result(MainWindow& window) { return box(window, "编辑框_result")->text(); }
QString status(MainWindow& window) {
  return window.findChild<QLabel*>(u8("标签_状态"), Qt::FindDirectChildrenOnly)->text();
}

CheckOptions service_at(const std::string& url) {
  CheckOptions options;
  options.service_url = url;
  return options;
}

TEST(GenerateTest, PostsTheBoxesAsAPercentEncodedGbkForm) {
  LoopbackServer server;
  MainWindow window(service_at(server.url()), check_safe_url);
  server.answer_json(R"({"msg":"ok"})");
  box(window, "编辑框_username")->setText(u8("用户 a&b"));
  box(window, "编辑框_password")->setText(u8("p=+%中"));
  box(window, "编辑框_longurl")->setText(u8("http://x.example/?a=1&b=2"));
  ASSERT_TRUE(run_query(window));
  for (const char* name : {"编辑框_username", "编辑框_password", "编辑框_longurl"}) {
    box(window, name)->clear();
  }
  ASSERT_TRUE(run_query(window));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            "username=%D3%C3%BB%A7+a%26b&password=p%3D%2B%25%D6%D0"
            "&url=http%3A%2F%2Fx.example%2F%3Fa%3D1%26b%3D2");
  EXPECT_EQ(requests[1].body, "username=&password=&url=");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/safeurl/api/");
}

TEST(GenerateTest, EachAnswerIsShownAndAppendedToTheCaptionLiterally) {
  LoopbackServer server;
  MainWindow window(service_at(server.url()), check_safe_url);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  server.answer_json(R"({"code":0,"msg":"域名正常 a[*]b"})");
  ASSERT_TRUE(run_query(window));
  EXPECT_EQ(result(window), u8("域名正常 a[*]b"));
  server.answer_json(R"({"code":1,"msg":"[*][*] \"x\""})");
  ASSERT_TRUE(run_query(window));
  // What the window system shows, and what the next answer is appended to.
  const QString expected = u8("域名拦截检测:域名正常 a[*]b:[*][*] \"x\"");
  EXPECT_EQ(window.windowHandle()->title(), expected);
  EXPECT_EQ(to_qstring(window.caption()), expected);
  EXPECT_EQ(result(window), u8("[*][*] \"x\""));
}

// Every answer that is JSON other than null is shown; one without "msg" shows the empty message
// and says so in the status line.
TEST(GenerateTest, MsgOfEveryTypeIsShownAsItsText) {
  LoopbackServer server;
  const char* const no_msg = "服务器的回答中没有消息。请稍后再试。";
  const struct {
    const char* answer;
    const char* shown;
    const char* status;
  } cases[] = {
      {R"({"msg":"text"})", "text", "查询结果：text"},
      {R"({"msg":1})", "1", "查询结果：1"},
      {R"({"msg":2.5})", "2.5", "查询结果：2.5"},
      {R"({"msg":true})", "-1", "查询结果：-1"},
      {R"({"msg":false})", "0", "查询结果：0"},
      {R"({"msg":null})", "", no_msg},
      {R"({"other":"x"})", "", no_msg},
      {R"([1,2])", "", no_msg},
      {R"("just a string")", "", no_msg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    MainWindow window(service_at(server.url()), check_safe_url);
    box(window, "编辑框_result")->setText("previous");
    server.answer_json(c.answer);
    ASSERT_TRUE(run_query(window));
    EXPECT_EQ(result(window), u8(c.shown));
    EXPECT_EQ(window.windowTitle(), u8("域名拦截检测:") + u8(c.shown));
    EXPECT_EQ(status(window), u8(c.status));
  }
}

// The tool as a child process, its window closed while the query hangs: the exchange is
// cancelled, not waited for. The bound is generous; without the cancel the child would wait for
// the server to give up (HostileServer::kMaxWait) or for the 30 s deadline.
TEST(GenerateTest, ClosingTheWindowDuringAHungQueryEndsTheProcess) {
  HostileServer server([](Connection& c) { c.wait_for_peer_close(); });
  ASSERT_TRUE(server.ok());
  int to_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  std::string executable = SAFEURL_CLOSE_CHILD;
  std::string url = server.url();
  char* argv[] = {executable.data(), url.data(), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, executable.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  ASSERT_EQ(spawned, 0);

  const auto wait_exit = [child](std::chrono::seconds bound) -> std::optional<int> {
    const auto until = std::chrono::steady_clock::now() + bound;
    int wait_status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(child, &wait_status, WNOHANG) == child) return wait_status;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  };
  const auto started = std::chrono::steady_clock::now();
  while (server.requests() == 0 && std::chrono::steady_clock::now() - started < 60s) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server.requests(), 1);
  close(to_child[1]);  // the child closes its window
  const std::optional<int> exited = wait_exit(5s);
  if (!exited) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    FAIL() << "the process was still running 5 s after its window closed";
  }
  EXPECT_TRUE(WIFEXITED(*exited));
  EXPECT_EQ(WEXITSTATUS(*exited), 0);
}

TEST(GenerateAgainstServiceTest, ShowsTheStandInServicesAnswer) {
  standin::ServiceProcess service(SAFEURL_SERVICE_EXECUTABLE,
                                  {"--user", build::kDemoUser, "--password", build::kDemoPassword});
  ASSERT_TRUE(service.ok());
  MainWindow window(service_at(service.api_url()), check_safe_url);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(run_query(window));
  const std::string shown = "域名正常：" + standin::host_of_url(build::kExampleUrl);
  EXPECT_EQ(result(window), u8(shown));

  box(window, "编辑框_result")->clear();
  box(window, "编辑框_password")->setText("wrong");
  ASSERT_TRUE(run_query(window));
  EXPECT_EQ(result(window), u8("用户名或密码错误"));
  EXPECT_EQ(window.windowTitle(), u8("域名拦截检测:" + shown + ":用户名或密码错误"));
}

}  // namespace
}  // namespace safeurl
