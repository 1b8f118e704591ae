// The window with a real accessibility bridge: Qt's xcb platform on an X server and an
// accessibility bus of the test's own (tests/app/with_accessibility_bus.sh starts Xvfb, a session
// bus and the accessibility bus around this binary). A screen reader is told when the status
// sentence changes, and closing during a hung check stays prompt while the bridge is active.
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QtTest/QTest>

#include "gated_check.h"
#include "safeurl/app/main_window.h"
#include "tests/support/run_query.h"

namespace safeurl {
namespace {

using namespace std::chrono_literals;
using testing_support::ended;
using testing_support::ending_with;
using testing_support::GatedCheck;

class AccessibleQt : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    static int argc = 1;
    static char name[] = "safeurl_accessibility_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    // The bridge connects to the accessibility bus from the event loop.
    QDeadlineTimer deadline(10000);
    while (!QAccessible::isActive() && !deadline.hasExpired()) QTest::qWait(20);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};

::testing::Environment* const accessible_qt = ::testing::AddGlobalTestEnvironment(new AccessibleQt);

QLabel* status_line(MainWindow& window) {
  return window.findChild<QLabel*>(QString::fromUtf8("标签_状态"), Qt::FindDirectChildrenOnly);
}

// The description-changed events of the status line, with the description each one announces.
std::vector<QString> g_announced;
QObject* g_status = nullptr;
void record(QAccessibleEvent* event) {
  if (event->type() == QAccessible::DescriptionChanged && event->object() == g_status) {
    g_announced.push_back(event->accessibleInterface()->text(QAccessible::Description));
  }
}

TEST(AccessibilityTest, TheBridgeIsActive) { ASSERT_TRUE(QAccessible::isActive()); }

TEST(AccessibilityTest, EachChangeOfTheStatusSentenceIsAnnounced) {
  MainWindow window({}, ending_with(ended(CheckFailure::kCannotConnect)));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  g_status = status_line(window);
  g_announced.clear();
  QAccessible::installUpdateHandler(record);
  const bool ended_in_time = testing_support::run_query(window);
  QAccessible::installUpdateHandler(nullptr);
  ASSERT_TRUE(ended_in_time);
  EXPECT_EQ(g_announced, (std::vector<QString>{
                             QString::fromUtf8("正在查询…"),
                             QString::fromUtf8("无法连接到服务器。请检查网络连接，或稍后再试。")}));
}

TEST(AccessibilityTest, ClosingDuringAHungCheckIsPrompt) {
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    GatedCheck check;
    auto window = std::make_unique<MainWindow>(CheckOptions{}, check.function());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->on_generate_clicked();
    ASSERT_TRUE(check.started(1, 10s));
    QElapsedTimer closing;
    closing.start();
    window->close();
    window.reset();
    EXPECT_LT(closing.elapsed(), 1000);
    EXPECT_TRUE(check.returned(1, 1s));
    EXPECT_TRUE(check.stopped());
  }
}

}  // namespace
}  // namespace safeurl
