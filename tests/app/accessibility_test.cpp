// The window with a real accessibility bridge: Qt's xcb platform on an X server and an
// accessibility bus of the test's own (tests/app/with_accessibility_bus.sh starts Xvfb, a session
// bus and the accessibility bus around this binary): what the window exposes to a screen reader,
// and closing during a hung check stays prompt while the bridge is active. What a screen reader
// makes of it is screen_reader_test.cpp's; these say why when that one fails.
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>

#include "gated_check.h"
#include "safeurl/app/main_window.h"
#include "safeurl/settings/build_settings.h"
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

// The sentences the status line is shown with: the description it carries at each of its shown
// events, which is when a screen reader speaks a notification.
std::vector<QString> g_shown;
QObject* g_status = nullptr;
void record_shown(QAccessibleEvent* event) {
  if (event->type() == QAccessible::ObjectShow && event->object() == g_status) {
    g_shown.push_back(event->accessibleInterface()->text(QAccessible::Description));
  }
}

TEST(AccessibilityTest, TheBridgeIsActive) { ASSERT_TRUE(QAccessible::isActive()); }

// The status line is a notification named 状态, hidden until it has something to say, and each
// sentence shows it again, the same sentence twice as well.
TEST(AccessibilityTest, EachStatusSentenceIsShownAsANotification) {
  MainWindow window({}, ending_with(ended(CheckFailure::kCannotConnect)));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QAccessibleInterface* status = QAccessible::queryAccessibleInterface(status_line(window));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->role(), QAccessible::Notification);
  EXPECT_EQ(status->text(QAccessible::Name), QString::fromUtf8("状态"));
  EXPECT_FALSE(status_line(window)->isVisible());

  g_status = status_line(window);
  g_shown.clear();
  QAccessible::installUpdateHandler(record_shown);
  const bool ended_in_time =
      testing_support::run_query(window) && testing_support::run_query(window);
  QAccessible::installUpdateHandler(nullptr);
  ASSERT_TRUE(ended_in_time);
  const QString running = QString::fromUtf8("正在查询…");
  const QString failed = QString::fromUtf8("无法连接到服务器。请检查网络连接，或稍后再试。");
  EXPECT_EQ(g_shown, (std::vector<QString>{running, failed, running, failed}));
  EXPECT_TRUE(status_line(window)->isVisible());
  EXPECT_EQ(status->text(QAccessible::Description), failed);
}

// The texts that reach the bridge in the text events of one box.
std::vector<QString> g_texts;
QObject* g_box = nullptr;
void record_texts(QAccessibleEvent* event) {
  if (event->object() != g_box) return;
  switch (event->type()) {
    case QAccessible::TextInserted:
      g_texts.push_back(static_cast<QAccessibleTextInsertEvent*>(event)->textInserted());
      break;
    case QAccessible::TextRemoved:
      g_texts.push_back(static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved());
      break;
    case QAccessible::TextUpdated:
      g_texts.push_back(static_cast<QAccessibleTextUpdateEvent*>(event)->textRemoved());
      g_texts.push_back(static_cast<QAccessibleTextUpdateEvent*>(event)->textInserted());
      break;
    default:
      break;
  }
}

// Typing, deleting, clearing, pasting and setting the password box tell the bridge mask
// characters only, as many as the box shows; its text interface stays empty. The URL box, beside
// it, tells its text as before.
TEST(AccessibilityTest, AMaskedBoxTellsOnlyMaskCharacters) {
  // Installed before the window, so that it gets what the window's handler passes on.
  QAccessible::installUpdateHandler(record_texts);
  MainWindow window({}, ending_with(ended(CheckFailure::kCannotConnect)));
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto* password = window.findChild<QLineEdit*>(QString::fromUtf8("编辑框_password"));
  auto* url = window.findChild<QLineEdit*>(QString::fromUtf8("编辑框_longurl"));
  ASSERT_NE(password, nullptr);
  ASSERT_NE(url, nullptr);

  g_box = password;
  g_texts.clear();
  password->setFocus(Qt::TabFocusReason);
  password->end(false);
  QTest::keyClicks(password, "qx7");
  QTest::keyClick(password, Qt::Key_Backspace);
  password->selectAll();
  QTest::keyClick(password, Qt::Key_Delete);  // the demo password and "qx"
  password->insert(QString::fromUtf8("粘贴"));
  password->setText("set");
  password->clear();
  const QString demo = QString::fromLatin1(build::kDemoPassword);
  EXPECT_GE(g_texts.size(), 7u);  // at least one event for each change
  for (const QString& told : g_texts) {
    EXPECT_FALSE(told.isEmpty());
    EXPECT_EQ(told, QString(told.size(), told.front())) << told.toStdString();
    for (const QChar c : demo + QString::fromUtf8("qx7粘贴set")) {
      EXPECT_FALSE(told.contains(c)) << told.toStdString();
    }
  }
  // The whole demo password and "qx" deleted at once: as many masks as characters.
  EXPECT_TRUE(std::any_of(g_texts.begin(), g_texts.end(),
                          [&](const QString& t) { return t.size() == demo.size() + 2; }));
  QAccessibleInterface* box = QAccessible::queryAccessibleInterface(password);
  ASSERT_NE(box->textInterface(), nullptr);
  EXPECT_EQ(box->textInterface()->text(0, box->textInterface()->characterCount()), "");

  g_box = url;
  g_texts.clear();
  url->setText("http://a.example/");
  EXPECT_TRUE(std::find(g_texts.begin(), g_texts.end(), QString("http://a.example/")) !=
              g_texts.end());
  g_box = nullptr;
  QAccessible::installUpdateHandler(nullptr);
}

// The names the window tells with its name-changed events.
std::vector<QString> g_names;
QObject* g_window = nullptr;
void record_names(QAccessibleEvent* event) {
  if (event->type() == QAccessible::NameChanged && event->object() == g_window) {
    g_names.push_back(event->accessibleInterface()->text(QAccessible::Name));
  }
}

// The window is a frame named by its caption as shown, and each new caption is told.
TEST(AccessibilityTest, TheWindowIsAFrameNamedByItsCaption) {
  MainWindow window({}, ending_with(ended(CheckFailure::kNone, 200, {}, "a[*]b")));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(&window);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->role(), QAccessible::Window);
  EXPECT_EQ(frame->text(QAccessible::Name), QString::fromUtf8("域名拦截检测"));

  g_window = &window;
  g_names.clear();
  QAccessible::installUpdateHandler(record_names);
  const bool ended_in_time = testing_support::run_query(window);
  QAccessible::installUpdateHandler(nullptr);
  ASSERT_TRUE(ended_in_time);
  const QString caption = QString::fromUtf8("域名拦截检测:a[*]b");
  EXPECT_EQ(g_names, std::vector<QString>{caption});
  EXPECT_EQ(frame->text(QAccessible::Name), caption);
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
