// The generate button's handler end to end: the real window, the real request over loopback,
// the real charset conversion and JSON object.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "loopback_server.h"
#include "qt_environment.h"
#include "safeurl/app/build_settings.h"
#include "safeurl/app/main_window.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/tools/service.h"
#include "safeurl/tools/service_process.h"

namespace safeurl {
namespace {

using testing_support::LoopbackServer;

QString u8(const char* s) { return QString::fromUtf8(s); }

class GenerateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::stream::register_component();
    platform::script::register_component();
  }

  static QLineEdit* box(MainWindow& window, const char* name_utf8) {
    return window.findChild<QLineEdit*>(u8(name_utf8), Qt::FindDirectChildrenOnly);
  }
  static QString result(MainWindow& window) { return box(window, "编辑框_result")->text(); }
  static void click(MainWindow& window) {
    QTest::mouseClick(window.findChild<QPushButton*>(u8("按钮_生成")), Qt::LeftButton);
  }

  LoopbackServer server_;
};

TEST_F(GenerateTest, PostsTheBoxesAsAPercentEncodedGbkForm) {
  MainWindow window(server_.url());
  server_.answer_json(R"({"msg":"ok"})");
  box(window, "编辑框_username")->setText(u8("用户 a&b"));
  box(window, "编辑框_password")->setText(u8("p=+%中"));
  box(window, "编辑框_longurl")->setText(u8("http://x.example/?a=1&b=2"));
  click(window);
  for (const char* name : {"编辑框_username", "编辑框_password", "编辑框_longurl"}) {
    box(window, name)->clear();
  }
  click(window);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            "username=%D3%C3%BB%A7+a%26b&password=p%3D%2B%25%D6%D0"
            "&url=http%3A%2F%2Fx.example%2F%3Fa%3D1%26b%3D2");
  EXPECT_EQ(requests[1].body, "username=&password=&url=");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/safeurl/api/");
}

TEST_F(GenerateTest, EachAnswerIsShownAndAppendedToTheCaption) {
  MainWindow window(server_.url());
  server_.answer_json(R"({"code":0,"msg":"域名正常"})");
  click(window);
  EXPECT_EQ(result(window), u8("域名正常"));
  server_.answer_json(R"({"code":1,"msg":"已拦截 \"x\""})");
  click(window);
  EXPECT_EQ(window.windowTitle(), u8("域名拦截检测:域名正常:已拦截 \"x\""));
  EXPECT_EQ(result(window), u8("已拦截 \"x\""));
}

TEST_F(GenerateTest, MsgOfEveryTypeIsShownAsItsText) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"msg":"text"})", "text"}, {R"({"msg":1})", "1"},     {R"({"msg":2.5})", "2.5"},
      {R"({"msg":true})", "-1"},     {R"({"msg":false})", "0"}, {R"({"msg":null})", ""},
      {R"({"other":"x"})", ""},      {R"([1,2])", ""},          {R"("just a string")", ""},
  };
  for (const auto& [answer, shown] : cases) {
    SCOPED_TRACE(answer);
    MainWindow window(server_.url());
    box(window, "编辑框_result")->setText("previous");
    server_.answer_json(answer);
    click(window);
    EXPECT_EQ(result(window), u8(shown));
    EXPECT_EQ(window.windowTitle(), u8("域名拦截检测:") + u8(shown));
  }
}

TEST_F(GenerateTest, FailedQueriesLeaveCaptionAndResultAsTheyWere) {
  int refused_port = 0;
  {
    LoopbackServer gone;
    refused_port = gone.port();
  }
  struct Case {
    const char* what;
    int status;
    const char* body;
    const char* location;
  };
  const Case cases[] = {
      {"not JSON", 200, "<html>busy</html>", ""},
      {"JSON null", 200, "null", ""},
      {"empty body", 200, "", ""},
      {"a redirect to a JSON answer", 302, "moved", "/safeurl/api/json"},
      {"refused connection", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool refused = c.status == 0;
    MainWindow window(
        refused ? Text("http://127.0.0.1:" + std::to_string(refused_port) + "/safeurl/api/")
                : Text(server_.url()));
    window.setWindowTitle(u8("域名拦截检测:earlier"));
    box(window, "编辑框_result")->setText(u8("earlier"));
    if (!refused) server_.answer(c.status, c.body, "text/html", c.location);
    click(window);
    EXPECT_EQ(window.windowTitle(), u8("域名拦截检测:earlier"));
    EXPECT_EQ(result(window), u8("earlier"));
  }
  // The redirect was not followed: its target was never asked for.
  for (const auto& request : server_.requests()) EXPECT_EQ(request.path, "/safeurl/api/");
}

TEST(GenerateAgainstServiceTest, ShowsTheStandInServicesAnswer) {
  platform::stream::register_component();
  platform::script::register_component();
  standin::ServiceProcess service(SAFEURL_SERVICE_EXECUTABLE,
                                  {"--user", build::kDemoUser, "--password", build::kDemoPassword});
  ASSERT_TRUE(service.ok());
  MainWindow window(service.api_url());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::mouseClick(window.findChild<QPushButton*>(u8("按钮_生成")), Qt::LeftButton);
  auto* result = window.findChild<QLineEdit*>(u8("编辑框_result"));
  const std::string shown = "域名正常：" + standin::host_of_url(build::kExampleUrl);
  EXPECT_EQ(result->text(), u8(shown.c_str()));

  result->clear();
  window.findChild<QLineEdit*>(u8("编辑框_password"))->setText("wrong");
  QTest::mouseClick(window.findChild<QPushButton*>(u8("按钮_生成")), Qt::LeftButton);
  EXPECT_EQ(result->text(), u8("用户名或密码错误"));
  EXPECT_EQ(window.windowTitle(), u8(("域名拦截检测:" + shown + ":用户名或密码错误").c_str()));
}

}  // namespace
}  // namespace safeurl
