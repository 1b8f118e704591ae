// The generate button end to end: the real window, the real request over loopback, the real
// charset conversion and JSON object, with the query on its worker thread.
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
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include "safeurl/app/build_settings.h"
#include "safeurl/app/main_window.h"
#include "safeurl/app/qt_text.h"
#include "safeurl/platform/wininet/wininet.h"
#include "safeurl/tools/service.h"
#include "safeurl/tools/service_process.h"
#include "tests/platform/wininet/settings_guard.h"
#include "tests/support/hostile_server.h"
#include "tests/support/httplib_server.h"
#include "tests/support/process_resources.h"
#include "tests/support/qt_offscreen.h"
#include "tests/support/run_query.h"
#include "tests/support/test_certificates.h"

extern char** environ;

namespace safeurl {
namespace {

using testing_support::Connection;
using testing_support::HostileServer;
using testing_support::http_response;
using testing_support::LoopbackServer;
using testing_support::run_query;
using namespace std::chrono_literals;

QString u8(const char* s) { return QString::fromUtf8(s); }
QString u8(const std::string& s) { return QString::fromStdString(s); }

QLineEdit* box(MainWindow& window, const char* name_utf8) {
  return window.findChild<QLineEdit*>(u8(name_utf8), Qt::FindDirectChildrenOnly);
}
QPushButton* button(MainWindow& window) {
  return window.findChild<QPushButton*>(u8("按钮_生成"), Qt::FindDirectChildrenOnly);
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

std::string refused_url() {
  int port = 0;
  {
    LoopbackServer gone;
    port = gone.port();
  }
  return "http://127.0.0.1:" + std::to_string(port) + "/safeurl/api/";
}

HostileServer::Behaviour answer(std::string response) {
  return [response = std::move(response)](Connection& c) { c.send(response); };
}

std::string json_response(std::string_view status_line, std::string_view body) {
  return http_response(status_line, body, "Content-Type: application/json; charset=utf-8\r\n");
}

TEST(GenerateTest, PostsTheBoxesAsAPercentEncodedGbkForm) {
  LoopbackServer server;
  MainWindow window(service_at(server.url()));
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
  MainWindow window(service_at(server.url()));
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
  const char* const no_msg = "服务器的回答中没有 msg。";
  const struct {
    const char* answer;
    const char* shown;
    const char* status;
  } cases[] = {
      {R"({"msg":"text"})", "text", ""},  {R"({"msg":1})", "1", ""},
      {R"({"msg":2.5})", "2.5", ""},      {R"({"msg":true})", "-1", ""},
      {R"({"msg":false})", "0", ""},      {R"({"msg":null})", "", no_msg},
      {R"({"other":"x"})", "", no_msg},   {R"([1,2])", "", no_msg},
      {R"("just a string")", "", no_msg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    MainWindow window(service_at(server.url()));
    box(window, "编辑框_result")->setText("previous");
    server.answer_json(c.answer);
    ASSERT_TRUE(run_query(window));
    EXPECT_EQ(result(window), u8(c.shown));
    EXPECT_EQ(window.windowTitle(), u8("域名拦截检测:") + u8(c.shown));
    EXPECT_EQ(status(window), u8(c.status));
  }
}

struct FailureCase {
  const char* what;
  HostileServer::Behaviour behaviour;  // nullptr: no server, `url` is used
  std::string url;
  CheckInput input;
  int requests;        // that reach the server
  const char* status;  // the status line's sentence (UTF-8)
};

// A failed query leaves caption and result box as they were, tells why in the status line, and
// the next successful query clears it.
TEST(GenerateTest, EachFailureTellsItsReasonAndLeavesTheAnswerShown) {
  const CheckInput demo{build::kDemoUser, build::kDemoPassword, build::kExampleUrl};
  const auto hung = [](Connection& c) { c.wait_for_peer_close(); };
  const auto dripping = [](Connection& c) {
    if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")) {
      c.drip(std::string(1000, ' '), 50ms);
    }
  };
  const FailureCase cases[] = {
      {"refused connection", nullptr, refused_url(), demo, 0, "无法连接服务器或找不到主机。"},
      {"a URL that cannot be opened", nullptr, "http://127.0.0.1:70000/safeurl/api/", demo, 0,
       "查询失败。"},
      {"a hung server", hung, "", demo, 1, "服务器响应超时。"},
      {"a byte-drip server", dripping, "", demo, 1, "服务器响应超时。"},
      {"HTTP 500", answer(http_response("500 Internal Server Error", "<html>oops</html>")), "",
       demo, 1, "服务器返回 HTTP 错误 500。"},
      {"a redirect to a JSON answer",
       answer(http_response("302 Found", "moved", "Location: /safeurl/api/json\r\n")), "", demo, 1,
       "服务器返回 HTTP 错误 302。"},
      {"not JSON", answer(json_response("200 OK", "<html>busy</html>")), "", demo, 1,
       "服务器的回答不是有效的 JSON。"},
      {"JSON null", answer(json_response("200 OK", "null")), "", demo, 1,
       "服务器的回答不是有效的 JSON。"},
      {"an empty body", answer(json_response("200 OK", "")), "", demo, 1,
       "服务器的回答不是有效的 JSON。"},
      {"an answer over the cap",
       answer(json_response("200 OK", R"({"msg":")" + std::string(2000, 'a') + R"("})")), "", demo,
       1, "服务器的回答过大，未读取。"},
      {"a URL GBK cannot hold",
       answer(""),
       "",
       {"demo", "demo123", "http://한국.example/"},
       0,
       "用户名、密码或网址含有无法用 GBK 表示的字符，未发送。"},
      {"a user name GBK cannot hold",
       answer(""),
       "",
       {"😀", "demo123", "http://a.example/"},
       0,
       "用户名、密码或网址含有无法用 GBK 表示的字符，未发送。"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<HostileServer> server;
    if (c.behaviour) server = std::make_unique<HostileServer>(c.behaviour);
    CheckOptions options = service_at(server ? server->url() : c.url);
    options.total_timeout_ms = 500;
    options.max_answer_bytes = 1024;
    MainWindow window(options);
    window.setWindowTitle(u8("域名拦截检测:earlier"));
    box(window, "编辑框_result")->setText(u8("earlier"));
    box(window, "编辑框_username")->setText(u8(c.input.user));
    box(window, "编辑框_password")->setText(u8(c.input.password));
    box(window, "编辑框_longurl")->setText(u8(c.input.url));
    ASSERT_TRUE(run_query(window));
    EXPECT_EQ(window.windowTitle(), u8("域名拦截检测:earlier"));
    EXPECT_EQ(result(window), u8("earlier"));
    EXPECT_EQ(status(window), u8(c.status));
    if (server) {
      EXPECT_EQ(server->requests(), c.requests);
      // The same window, now answered: the failure is cleared.
      server->good(R"({"msg":"ok"})");
      box(window, "编辑框_username")->setText("demo");
      box(window, "编辑框_password")->setText("demo123");
      box(window, "编辑框_longurl")->setText("http://a.example/");
      ASSERT_TRUE(run_query(window));
      EXPECT_EQ(result(window), u8("ok"));
      EXPECT_EQ(status(window), "");
    }
  }
}

// While the exchange waits, the GUI thread goes on (its timer fires), 生成 is disabled and
// presses start nothing; the query ends at the deadline the test set.
TEST(GenerateTest, AHungServerLeavesTheWindowAnsweringAndOneQueryRuns) {
  HostileServer server([](Connection& c) { c.wait_for_peer_close(); });
  CheckOptions options = service_at(server.url());
  options.total_timeout_ms = 1000;
  MainWindow window(options);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(20);

  QSignalSpy finished(&window, &MainWindow::query_finished);
  QTest::mouseClick(button(window), Qt::LeftButton);
  EXPECT_FALSE(button(window)->isEnabled());
  EXPECT_EQ(status(window), u8("正在查询…"));
  for (int i = 0; i < 3; ++i) {
    QTest::mouseClick(button(window), Qt::LeftButton);
    QTest::keyClick(box(window, "编辑框_longurl"), Qt::Key_Return);
    window.on_generate_clicked();
    QTest::qWait(50);
  }
  ASSERT_TRUE(finished.wait(60000));
  EXPECT_EQ(finished.count(), 1);
  EXPECT_GE(ticks, 10);
  EXPECT_EQ(status(window), u8("服务器响应超时。"));
  EXPECT_TRUE(button(window)->isEnabled());
  QTest::qWait(100);
  EXPECT_EQ(server.requests(), 1);
}

// An endless answer is cut at the cap: the process does not grow with it, and the reason shows.
TEST(GenerateTest, AnAnswerOverTheCapIsRefusedWithBoundedMemory) {
  HostileServer server([](Connection& c) {
    if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"msg\":\"")) return;
    const std::string piece(65536, '\x7f');
    for (std::size_t sent = 0; sent < HostileServer::kMaxSendBytes; sent += piece.size()) {
      if (!c.send(piece)) return;
    }
  });
  MainWindow window(service_at(server.url()));
  box(window, "编辑框_result")->setText(u8("earlier"));
  const bool measured = !testing_support::kSanitized && testing_support::reset_peak_resident();
  const std::size_t before = testing_support::resident_bytes();
  ASSERT_TRUE(run_query(window));
  if (measured) {
    EXPECT_LT(testing_support::peak_resident_bytes(), before + (std::size_t{16} << 20));
  }
  EXPECT_EQ(status(window), u8("服务器的回答过大，未读取。"));
  EXPECT_EQ(result(window), u8("earlier"));
}

// The service may be an https:// URL; its certificate is verified as every exchange's is.
TEST(GenerateTest, AnHttpsServiceIsAskedWithItsCertificateVerified) {
  const wininet_test::SettingsGuard restore;
  const testing_support::TestCertificates& files = testing_support::certificates();
  platform::wininet::settings().ca_file = files.ca_file;
  LoopbackServer server(testing_support::TlsFiles{files.server_cert, files.server_key});
  server.answer_json(R"({"msg":"over tls"})");
  MainWindow window(service_at(server.url()));
  ASSERT_TRUE(run_query(window));
  EXPECT_EQ(result(window), u8("over tls"));
  EXPECT_EQ(status(window), "");

  LoopbackServer self_signed(
      testing_support::TlsFiles{files.self_signed_cert, files.self_signed_key});
  MainWindow refusing(service_at(self_signed.url()));
  ASSERT_TRUE(run_query(refusing));
  EXPECT_EQ(status(refusing), u8("服务器证书未通过验证。"));
  EXPECT_TRUE(self_signed.requests().empty());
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
  MainWindow window(service_at(service.api_url()));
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
