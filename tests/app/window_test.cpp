// The main window as loaded from its description, driven as a real Qt window.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

#include "safeurl/app/main_window.h"
#include "safeurl/app/qt_text.h"
#include "safeurl/app/window_description.h"
#include "safeurl/settings/build_settings.h"
#include "tests/support/httplib_server.h"
#include "tests/support/qt_offscreen.h"
#include "tests/support/qt_utf8.h"
#include "url_recorder.h"

namespace safeurl {
namespace {

using testing_support::u8;

// One row of the table the tests hold the real window against. The geometry is in the parent
// window's coordinates, as QWidget::geometry() gives it, not in screen coordinates.
struct ExpectedUnit {
  const char* name;  // UTF-8
  // Compared as a string with metaObject()->className(), so a control swapped for a subclass with
  // its own Q_OBJECT fails the test even though unit<T>() would still find it.
  const char* qt_class;
  QRect geometry;
  QString text;
};

// The ten controls in the description's order, then the status line.
std::vector<ExpectedUnit> expected_units() {
  return {
      {"标签5", "safeurl::LinkLabel", {28, 187, 112, 24}, u8("帮助QQ") + build::kSupportContact},
      {"标签4", "QLabel", {22, 108, 72, 24}, u8("待检测网址：")},
      {"编辑框_longurl", "QLineEdit", {106, 111, 234, 20}, build::kExampleUrl},
      {"按钮_生成", "QPushButton", {195, 182, 104, 32}, u8("生成")},
      {"标签3", "QLabel", {11, 150, 52, 24}, u8("结果：")},
      {"标签2", "QLabel", {66, 71, 40, 24}, u8("密码:")},
      {"标签1", "QLabel", {64, 31, 48, 24}, u8("用户名:")},
      {"编辑框_result", "QLineEdit", {72, 153, 296, 20}, ""},
      {"编辑框_password", "QLineEdit", {120, 72, 152, 20}, build::kDemoPassword},
      {"编辑框_username", "QLineEdit", {120, 32, 152, 20}, build::kDemoUser},
      {"标签_状态", "safeurl::StatusLabel", {11, 222, 358, 24}, ""},
  };
}

// Tries each class the table uses in turn. Any other widget gives "<no text>" rather than an empty
// string, because two rows expect an empty text and would otherwise match a widget of the wrong
// kind.
QString text_of(QWidget* w) {
  if (auto* box = qobject_cast<QLineEdit*>(w)) return box->text();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QPushButton*>(w)) return button->text();
  return "<no text>";
}

// Finds a control by object name among the window's direct children. The result is null when the
// name is absent or the widget is not a T, and most tests dereference it unchecked, so a renamed
// control can crash a test instead of failing an expectation.
template <class T = QWidget>
T* unit(QWidget& window, const char* name_utf8) {
  return window.findChild<T*>(u8(name_utf8), Qt::FindDirectChildrenOnly);
}

TEST(MainWindowTest, FrameHasItsCaptionPlaceAndSize) {
  MainWindow window(CheckOptions{}, check_safe_url);
  window.show();
  // frameGeometry() can count the window manager's frame only once the window is on screen, so the
  // place and size are read after this wait.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.windowTitle(), u8("域名拦截检测"));
  EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(50, 50));
  EXPECT_EQ(window.frameGeometry().size(), QSize(380, 280));
}

// The window shows the tool's own icon, drawn in each size a desktop asks for.
TEST(MainWindowTest, TheWindowCarriesItsOwnIcon) {
  MainWindow window(CheckOptions{}, check_safe_url);
  const QIcon icon = window.windowIcon();
  for (const int size : {16, 32, 48, 128}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
    const QImage drawn = icon.pixmap(QSize(size, size)).toImage();
    ASSERT_EQ(drawn.size(), QSize(size, size));
    // The picture itself: opaque at its middle, transparent at a corner (not a filled square).
    EXPECT_EQ(qAlpha(drawn.pixel(size / 2, size / 2)), 255);
    EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);
  }
}

TEST(MainWindowTest, ControlsMatchTheDescriptionInOrder) {
  MainWindow window(CheckOptions{}, check_safe_url);
  const auto expected = expected_units();
  QStringList order;
  for (QObject* child : window.children()) {
    // children() also lists objects that are not widgets, such as timers or layouts; they have no
    // row in the table.
    if (child->isWidgetType()) order << child->objectName();
  }
  QStringList expected_order;
  for (const ExpectedUnit& e : expected) expected_order << u8(e.name);
  EXPECT_EQ(order, expected_order);

  for (const ExpectedUnit& e : expected) {
    SCOPED_TRACE(e.name);
    QWidget* w = unit(window, e.name);
    // Fatal on purpose: the checks below dereference w.
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), e.qt_class);
    EXPECT_EQ(w->geometry(), e.geometry);
    EXPECT_EQ(text_of(w), e.text);
  }
}

TEST(MainWindowTest, OnlyThePasswordIsMaskedAndLabelsNameTheirBoxes) {
  MainWindow window(CheckOptions{}, check_safe_url);
  for (const char* box : {"编辑框_username", "编辑框_longurl", "编辑框_result"}) {
    EXPECT_EQ(unit<QLineEdit>(window, box)->echoMode(), QLineEdit::Normal) << box;
  }
  EXPECT_EQ(unit<QLineEdit>(window, "编辑框_password")->echoMode(), QLineEdit::Password);

  // Each label with the box it must have as its buddy; nullptr means the label must have none, as
  // for the help label.
  const std::pair<const char*, const char*> pairs[] = {{"标签1", "编辑框_username"},
                                                       {"标签2", "编辑框_password"},
                                                       {"标签4", "编辑框_longurl"},
                                                       {"标签3", "编辑框_result"},
                                                       {"标签5", nullptr}};
  for (const auto& [label, box] : pairs) {
    EXPECT_EQ(unit<QLabel>(window, label)->buddy(), box ? unit(window, box) : nullptr) << label;
  }
}

// The status line sits below every other control, inside the window, named for screen readers.
TEST(MainWindowTest, TheStatusLineIsBelowTheControlsAndNamedState) {
  MainWindow window(CheckOptions{}, check_safe_url);
  auto* status = unit<QLabel>(window, "标签_状态");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->accessibleName(), u8("状态"));
  // QRect::bottom() is y + height - 1. The lowest of the other controls is the button, 182 + 32 -
  // 1 = 213, against the status line's top at 222.
  for (const ExpectedUnit& e : expected_units()) {
    if (unit(window, e.name) != status) {
      EXPECT_LE(e.geometry.bottom(), status->y()) << e.name;
    }
  }
  EXPECT_LE(status->geometry().bottom(), window.height());
}

// Made as small as the user can, the window still shows every control whole.
TEST(MainWindowTest, AtItsSmallestTheWindowShowsEveryControl) {
  MainWindow window(CheckOptions{}, check_safe_url);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Qt bounds resize() by the window's minimum size, so asking for 1 by 1 yields the smallest size
  // allowed.
  window.resize(1, 1);
  QTest::qWait(20);
  // Shows that the window really shrank; at its full size the loop below would prove nothing. The
  // status line's right edge is at 11 + 358 - 1 = 368, so with the controls at their table places
  // the width has to end up between 369 and 379.
  EXPECT_LT(window.width(), 380);
  for (const ExpectedUnit& e : expected_units()) {
    EXPECT_TRUE(window.rect().contains(unit(window, e.name)->geometry())) << e.name;
  }
}

TEST(MainWindowTest, TabWalksEveryControlInOrder) {
  MainWindow window(CheckOptions{}, check_safe_url);
  window.show();
  window.activateWindow();
  // Keyboard focus belongs to the active window, so focusWidget() is not dependable before this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_EQ(QApplication::focusWidget(), unit(window, "编辑框_longurl"));  // where it starts
  unit(window, "编辑框_username")->setFocus();
  QStringList walked;
  // The name is noted before Tab is pressed, so six rounds record six controls, and the sixth Tab
  // must wrap round to the user name box, which is checked after the loop. Shift+Tab from there
  // must wrap back to the help label.
  for (int i = 0; i < 6; ++i) {
    walked << QApplication::focusWidget()->objectName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(walked, (QStringList{u8("编辑框_username"), u8("编辑框_password"), u8("编辑框_longurl"),
                                 u8("按钮_生成"), u8("编辑框_result"), u8("标签5")}));
  EXPECT_EQ(QApplication::focusWidget()->objectName(), u8("编辑框_username"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), u8("标签5"));
}

// Every control Tab reaches looks different while it has the focus, from the keyboard or after
// a click alike.
TEST(MainWindowTest, EveryFocusableControlShowsTheFocus) {
  MainWindow window(CheckOptions{}, check_safe_url);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const char* const order[] = {"编辑框_username", "编辑框_password", "编辑框_longurl",
                               "按钮_生成",       "编辑框_result",   "标签5"};
  // Each control is drawn twice, without and with the focus, and the two images must differ.
  // Comparing name with order[0] as pointers is enough, since both come from the same array.
  for (const char* name : order) {
    SCOPED_TRACE(name);
    QWidget* control = unit(window, name);
    // The focus elsewhere: on the control before it in the order, or after it for the first.
    unit(window, name == order[0] ? order[1] : order[0])->setFocus(Qt::TabFocusReason);
    const QImage unfocused = control->grab().toImage();
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(control->hasFocus());
    EXPECT_NE(control->grab().toImage(), unfocused);
  }
  auto* button = unit<QPushButton>(window, "按钮_生成");
  // The loop left the focus on the last control, the help label, so the button is drawn unfocused
  // here without moving the focus first.
  const QImage unfocused = button->grab().toImage();
  // A style may mark the focus only when it came from the keyboard, so focus given by the mouse is
  // compared separately.
  button->setFocus(Qt::MouseFocusReason);
  EXPECT_NE(button->grab().toImage(), unfocused);
}

// 生成 is the default button: Return in any of the three input boxes runs the query.
TEST(MainWindowTest, ReturnInAnInputBoxRunsTheQuery) {
  // Declared before the window so that it is destroyed after it, and the service outlives whatever
  // the window still does.
  testing_support::LoopbackServer server;
  server.answer_json(R"({"msg":"ok"})");
  MainWindow window(CheckOptions{server.url()}, check_safe_url);
  EXPECT_TRUE(unit<QPushButton>(window, "按钮_生成")->isDefault());
  QSignalSpy finished(&window, &MainWindow::query_finished);
  int queries = 0;
  for (const char* box : {"编辑框_longurl", "编辑框_username", "编辑框_password"}) {
    SCOPED_TRACE(box);
    QTest::keyClick(unit(window, box), Qt::Key_Return);
    // Runs the event loop until the next query_finished, for up to 20 s. Waiting for each query
    // before the next key keeps them apart, so the request count must read 1, 2, 3.
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(++queries));
  }
  EXPECT_EQ(unit<QLineEdit>(window, "编辑框_result")->text(), "ok");
  // Return in the result box is no query.
  QTest::keyClick(unit(window, "编辑框_result"), Qt::Key_Return);
  EXPECT_FALSE(window.query_running());
}

TEST(MainWindowTest, TextsCrossToTheSystemAsGbk) {
  MainWindow window(CheckOptions{}, check_safe_url);
  // The caption in GBK, two bytes for each of its six characters, written as escapes because this
  // source is UTF-8.
  EXPECT_EQ(window.caption(), Text("\xd3\xf2\xc3\xfb\xc0\xb9\xbd\xd8\xbc\xec\xb2\xe2"));
  window.set_unit_text(unit_names::kResultBox, "\xd6\xd0\xce\xc4");  // 中文
  EXPECT_EQ(unit<QLineEdit>(window, "编辑框_result")->text(), u8("中文"));
  unit<QLineEdit>(window, "编辑框_username")->setText(u8("用户한"));  // 한 has no GBK form
  // The two characters GBK has become two bytes each, and the third becomes a single '?', so the
  // user name arrives altered but without an error.
  EXPECT_EQ(window.unit_text(unit_names::kUserBox), Text("\xd3\xc3\xbb\xa7?"));
}

TEST(MainWindowTest, LeftPressOnTheHelpLabelOpensTheSupportLinkOnly) {
  UrlRecorder recorder("tencent");
  MainWindow window(CheckOptions{}, check_safe_url);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QString caption = window.windowTitle();

  QTest::mousePress(unit(window, "标签5"), Qt::RightButton);
  QTest::mouseRelease(unit(window, "标签5"), Qt::RightButton);
  for (const char* other : {"标签1", "标签2", "标签3", "标签4"}) {
    QTest::mouseClick(unit(window, other), Qt::LeftButton);
  }
  EXPECT_TRUE(recorder.urls().isEmpty());

  QTest::mousePress(unit(window, "标签5"), Qt::LeftButton, Qt::ShiftModifier, QPoint(3, 4));
  EXPECT_EQ(recorder.urls(),
            QStringList{QString("tencent://message?uin=") + build::kSupportContact});
  EXPECT_EQ(window.windowTitle(), caption);
  EXPECT_EQ(unit<QLineEdit>(window, "编辑框_result")->text(), "");
  EXPECT_EQ(unit<QLabel>(window, "标签_状态")->text(), "");
}

// A link no program takes (no handler for its scheme, no opener installed) is told in the status
// line, and to assistive technology, with the address to open by hand.
TEST(MainWindowTest, AHelpLinkNoProgramOpensIsToldWithItsAddress) {
  // Nothing on the path opens a URL.
  const QByteArray path = qgetenv("PATH");
  const QByteArray browser = qgetenv("BROWSER");
  qputenv("PATH", "/nonexistent");
  qunsetenv("BROWSER");
  MainWindow window(CheckOptions{}, check_safe_url);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::mousePress(unit(window, "标签5"), Qt::LeftButton);
  qputenv("PATH", path);
  if (!browser.isEmpty()) qputenv("BROWSER", browser);

  const QString said =
      u8("无法打开帮助链接，请手动打开：tencent://message?uin=") + build::kSupportContact;
  auto* status = unit<QLabel>(window, "标签_状态");
  EXPECT_EQ(status->text(), said);
  EXPECT_EQ(status->accessibleDescription(), said);
  EXPECT_EQ(window.windowTitle(), u8("域名拦截检测"));
  EXPECT_EQ(unit<QLineEdit>(window, "编辑框_result")->text(), "");
}

// The help label is a link for the keyboard and for assistive technology: Return, Enter and
// Space on it, and its press action, open the same link as a left press; a click does not move
// the focus to it, and other keys do nothing.
TEST(MainWindowTest, TheHelpLinkOpensFromTheKeyboardAndItsPressAction) {
  UrlRecorder recorder("tencent");
  MainWindow window(CheckOptions{}, check_safe_url);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto* help = unit<QLabel>(window, "标签5");
  unit(window, "编辑框_longurl")->setFocus();
  QTest::mouseClick(help, Qt::LeftButton);
  EXPECT_EQ(QApplication::focusWidget(), unit(window, "编辑框_longurl"));

  help->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), help);
  // The focus is set again in each round because a key may move it away, as Tab does.
  for (const Qt::Key key : {Qt::Key_A, Qt::Key_Escape, Qt::Key_Tab}) {
    help->setFocus(Qt::TabFocusReason);
    QTest::keyClick(help, key);
  }
  QTest::keyClick(help, Qt::Key_Return, Qt::ControlModifier);
  const QString link = QString("tencent://message?uin=") + build::kSupportContact;
  EXPECT_EQ(recorder.urls(), QStringList{link});  // the click only
  help->setFocus(Qt::TabFocusReason);
  QTest::keyClick(help, Qt::Key_Return);
  // The keypad's Enter carries KeypadModifier, which must not count as a modifier the way Control
  // does above.
  QTest::keyClick(help, Qt::Key_Enter, Qt::KeypadModifier);
  QTest::keyClick(help, Qt::Key_Space);

  QAccessibleInterface* exposed = QAccessible::queryAccessibleInterface(help);
  ASSERT_NE(exposed, nullptr);
  EXPECT_EQ(exposed->role(), QAccessible::Link);
  EXPECT_EQ(exposed->text(QAccessible::Name), u8("帮助QQ") + build::kSupportContact);
  EXPECT_TRUE(exposed->state().focusable);
  ASSERT_NE(exposed->actionInterface(), nullptr);
  ASSERT_TRUE(exposed->actionInterface()->actionNames().contains(
      QAccessibleActionInterface::pressAction()));
  exposed->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  // Five in all: the click, Return, Enter, Space and the press action, with nothing added by the
  // other keys.
  EXPECT_EQ(recorder.urls(), QStringList(5, link));
  EXPECT_EQ(window.windowTitle(), u8("域名拦截检测"));
}

TEST(MainWindowTest, ClosingTheWindowEndsTheLoop) {
  MainWindow window(CheckOptions{}, check_safe_url);
  window.show();
  // A zero timer fires once the loop is running, so the close happens inside exec() and not before
  // it.
  QTimer::singleShot(0, &window, [&window] { window.close(); });
  // A loop that did not end would hang here; the safety timer fails the test instead.
  QTimer safety;
  safety.setSingleShot(true);
  // quit() also makes exec() return 0, so the return value alone cannot tell a closed window from
  // a timeout; this flag does.
  bool timed_out = false;
  QObject::connect(&safety, &QTimer::timeout, [&timed_out] {
    timed_out = true;
    QApplication::quit();
  });
  safety.start(10000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(timed_out);
}

}  // namespace
}  // namespace safeurl
