// The generate button's handling of a check, through the window's check seam: what each way a
// check ends shows (status line, its accessible text, caption, result box), where the keyboard
// focus is, Escape, and the result box. The checks themselves, with the network faults behind
// each reason, are tested in tests/query.
#include <chrono>
#include <functional>
#include <new>
#include <set>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

#include "gated_check.h"
#include "safeurl/app/main_window.h"
#include "safeurl/app/qt_text.h"
#include "safeurl/settings/build_settings.h"
#include "tests/support/qt_offscreen.h"
#include "tests/support/qt_utf8.h"
#include "tests/support/run_query.h"

namespace safeurl {
namespace {

using namespace std::chrono_literals;
using testing_support::ended;
using testing_support::ending_with;
using testing_support::GatedCheck;
using testing_support::run_query;
using testing_support::u8;

template <class T = QWidget>
T* unit(QWidget& window, const char* name_utf8) {
  return window.findChild<T*>(u8(name_utf8), Qt::FindDirectChildrenOnly);
}
QLineEdit* result_box(MainWindow& window) { return unit<QLineEdit>(window, "编辑框_result"); }
QPushButton* button(MainWindow& window) { return unit<QPushButton>(window, "按钮_生成"); }
QLabel* status_line(MainWindow& window) { return unit<QLabel>(window, "标签_状态"); }

// What a screen reader is given for the status line.
QString accessible(MainWindow& window, QAccessible::Text which) {
  QAccessibleInterface* status = QAccessible::queryAccessibleInterface(status_line(window));
  return status != nullptr ? status->text(which) : u8("<no accessible interface>");
}

void show_active(MainWindow& window) {
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

struct ReasonRow {
  const char* what;
  CheckResult result;
  std::string status;  // UTF-8
};

// Each way a check ends reaches the status line with a sentence of its own, which a screen
// reader gets as the accessible description of the object named 状态; only an answer changes
// caption and result box.
TEST(QueryResultTest, EachReasonShowsItsOwnSentenceToEveryone) {
  using enum CheckFailure;
  const std::string contact = std::string(build::kSupportContact) + "。";
  const ReasonRow rows[] = {
      {"an answer", ended(kNone, 200, {}, "域名正常"), "查询结果：域名正常"},
      {"an answer without a message", ended(kNoMsg, 200), "服务器的回答中没有消息。请稍后再试。"},
      {"a user name that cannot be sent", ended(kUnsendable, 0, CheckInputField::kUser),
       "用户名中有无法发送的字符，查询未发出。请删去该字符后再试。"},
      {"a password that cannot be sent", ended(kUnsendable, 0, CheckInputField::kPassword),
       "密码中有无法发送的字符，查询未发出。请删去该字符后再试。"},
      {"a URL that cannot be sent", ended(kUnsendable, 0, CheckInputField::kUrl),
       "网址中有无法发送的字符，查询未发出。请删去该字符后再试。"},
      {"host name not found", ended(kNameNotResolved),
       "找不到服务器的主机名。请检查网络连接后再试。"},
      {"cannot connect", ended(kCannotConnect), "无法连接到服务器。请检查网络连接，或稍后再试。"},
      {"closed without answering", ended(kNoAnswer),
       "服务器收到了查询，但未作回答就断开了连接。请稍后再试。"},
      {"proxy host name not found", ended(kProxyNameNotResolved),
       "找不到代理服务器的主机名。请检查网络连接后再试。"},
      {"cannot connect to the proxy", ended(kProxyCannotConnect),
       "无法连接到代理服务器。请检查网络连接，或稍后再试。"},
      {"refused by the proxy", ended(kProxyRefused, 407),
       "代理服务器拒绝了查询（代码 407）。请联系帮助QQ" + contact},
      {"timed out", ended(kTimedOut), "服务器响应超时。请检查网络连接，或稍后再试。"},
      {"certificate rejected", ended(kTlsRejected),
       "服务器的安全证书未被接受。请联系帮助QQ" + contact},
      {"closed before the answer was whole", ended(kIncomplete, 200),
       "服务器的回答不完整，连接中途断开。请稍后再试。"},
      {"an error status", ended(kHttpStatus, 503), "服务器返回了错误（代码 503）。请稍后再试。"},
      {"a redirect", ended(kRedirected, 302),
       "服务器把查询转到了别处（代码 302）。请联系帮助QQ" + contact},
      {"too large", ended(kTooLarge, 200), "服务器的回答过大，未读取。请联系帮助QQ" + contact},
      {"unreadable", ended(kUnreadable, 200), "服务器的回答无法读取。请联系帮助QQ" + contact},
      {"a null answer", ended(kNullAnswer, 200), "服务器没有给出结果。请检查网址后再试。"},
      {"out of memory", ended(kOutOfMemory, 200),
       "内存不足，无法读取服务器的回答。请关闭其他程序后再试。"},
      {"out of memory before sending", ended(kNoMemoryToSend),
       "内存不足，查询未发出。请关闭其他程序后再试。"},
      {"no thread", ended(kNoThread), "系统无法启动线程，查询未发出。请关闭其他程序后再试。"},
      {"cancelled", ended(kCancelled), "查询已取消。"},
      {"anything else", ended(kFailed), "查询失败。请联系帮助QQ" + contact},
  };
  std::set<QString> sentences;
  for (const ReasonRow& row : rows) {
    SCOPED_TRACE(row.what);
    MainWindow window({}, ending_with(row.result));
    window.setWindowTitle(u8("域名拦截检测:earlier"));
    result_box(window)->setText(u8("earlier"));
    ASSERT_TRUE(run_query(window));

    const QString status = QString::fromStdString(row.status);
    EXPECT_EQ(status_line(window)->text(), status);
    EXPECT_EQ(accessible(window, QAccessible::Name), u8("状态"));
    EXPECT_EQ(accessible(window, QAccessible::Description), status);
    if (row.result.shows_answer()) {
      const QString msg = to_qstring(row.result.msg);
      EXPECT_EQ(window.windowTitle(), u8("域名拦截检测:earlier:") + msg);
      EXPECT_EQ(result_box(window)->text(), msg);
    } else {
      EXPECT_EQ(window.windowTitle(), u8("域名拦截检测:earlier"));
      EXPECT_EQ(result_box(window)->text(), u8("earlier"));
    }
    sentences.insert(status);
    // Plain words: none a user need not know.
    for (const char* word : {"msg", "JSON", "GBK", "HTTP"}) {
      EXPECT_FALSE(status.contains(QString::fromLatin1(word), Qt::CaseInsensitive)) << word;
    }
  }
  EXPECT_EQ(sentences.size(), std::size(rows));
}

// The window's check runs with the query's own bounds, not one a test or caller chose: a
// deadline of 30 s over the whole exchange and a cap of 1 MiB on the answer, to the build's
// service.
TEST(QueryResultTest, TheCheckGetsTheQuerysOwnBounds) {
  std::optional<CheckOptions> given;
  MainWindow window(
      {}, [&given](const CheckInput&, const CheckOptions& options, const std::stop_token&) {
        given = options;
        return ended(CheckFailure::kNone, 200, {}, "ok");
      });
  ASSERT_TRUE(run_query(window));
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->total_timeout_ms, 30000);
  EXPECT_EQ(given->max_answer_bytes, std::size_t{1} << 20);
  EXPECT_EQ(given->service_url, default_service_url());
}

// While the check runs the window goes on (its timer fires), says so to everyone, and presses
// start nothing; the boxes reach the check as typed, in UTF-8.
TEST(QueryResultTest, WhileACheckRunsTheWindowAnswersAndOneCheckRuns) {
  GatedCheck check;
  MainWindow window({}, check.function());
  show_active(window);
  unit<QLineEdit>(window, "编辑框_username")->setText(u8("用户한"));
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(10);

  QSignalSpy finished(&window, &MainWindow::query_finished);
  QTest::mouseClick(button(window), Qt::LeftButton);
  EXPECT_FALSE(button(window)->isEnabled());
  EXPECT_TRUE(window.query_running());
  EXPECT_EQ(status_line(window)->text(), u8("正在查询…"));
  EXPECT_EQ(accessible(window, QAccessible::Description), u8("正在查询…"));
  for (int i = 0; i < 3; ++i) {
    QTest::mouseClick(button(window), Qt::LeftButton);
    QTest::keyClick(unit(window, "编辑框_longurl"), Qt::Key_Return);
    window.on_generate_clicked();
    QTest::qWait(30);
  }
  // A window that waited on the check would tick not at all; how often it ticks meanwhile is the
  // machine's load, not the window's.
  EXPECT_GT(ticks, 0);
  check.release();
  ASSERT_TRUE(finished.wait(10000));
  QTest::qWait(30);
  EXPECT_EQ(finished.count(), 1);
  const std::vector<CheckInput> inputs = check.inputs();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].user, "用户한");
  EXPECT_EQ(result_box(window)->text(), u8("late"));
  EXPECT_EQ(status_line(window)->text(), u8("查询结果：late"));
  EXPECT_TRUE(button(window)->isEnabled());
}

// A check that cannot be copied, as the window's worker copies it at the first press: for lack
// of memory, or with the worker's thread refused (what std::thread throws then).
struct NoMemoryToCopy {
  NoMemoryToCopy() = default;
  NoMemoryToCopy(const NoMemoryToCopy&) { throw std::bad_alloc(); }
  NoMemoryToCopy(NoMemoryToCopy&&) noexcept = default;
  CheckResult operator()(const CheckInput&, const CheckOptions&, const std::stop_token&) const {
    return ended(CheckFailure::kNone, 200, {}, "never");
  }
};
struct NoThreadToStart : NoMemoryToCopy {
  NoThreadToStart() = default;
  NoThreadToStart(const NoThreadToStart&) : NoMemoryToCopy() {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  NoThreadToStart(NoThreadToStart&&) noexcept = default;
};

// With no memory or no thread to start a query, the press ends in its sentence and the window
// goes on: the button takes the next press, the focus is back, nothing else changes.
TEST(QueryResultTest, NoMemoryOrThreadForAQueryIsSaidAndTheWindowGoesOn) {
  // Moved into the window, never copied: a copy throws.
  struct {
    const char* what;
    CheckFunction check;
    const char* status;
  } rows[] = {
      {"no memory", NoMemoryToCopy(), "内存不足，查询未发出。请关闭其他程序后再试。"},
      {"no thread", NoThreadToStart(), "系统无法启动线程，查询未发出。请关闭其他程序后再试。"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    MainWindow window({}, std::move(row.check));
    show_active(window);
    result_box(window)->setText(u8("earlier"));
    button(window)->setFocus(Qt::TabFocusReason);
    for (int press = 0; press < 2; ++press) {
      QTest::keyClick(button(window), Qt::Key_Space);
      EXPECT_FALSE(window.query_running());
      EXPECT_EQ(status_line(window)->text(), u8(row.status));
      EXPECT_TRUE(button(window)->isEnabled());
      EXPECT_EQ(QApplication::focusWidget(), button(window));
      EXPECT_EQ(result_box(window)->text(), u8("earlier"));
      EXPECT_EQ(window.windowTitle(), u8("域名拦截检测"));
    }
  }
}

// However 生成 is pressed, the keyboard focus is where it was when the check ends, and while it
// runs it is not thrown onto the result box.
TEST(QueryFocusTest, FocusStaysWhereThePressWas) {
  const struct {
    const char* how;
    const char* focus;  // the unit that has the focus at the press
    std::function<void(MainWindow&)> press;
  } ways[] = {
      {"a mouse click", "按钮_生成",
       [](MainWindow& w) { QTest::mouseClick(button(w), Qt::LeftButton); }},
      {"Space on the button", "按钮_生成",
       [](MainWindow& w) { QTest::keyClick(button(w), Qt::Key_Space); }},
      {"Return on the button", "按钮_生成",
       [](MainWindow& w) { QTest::keyClick(button(w), Qt::Key_Return); }},
      {"Return in the URL box", "编辑框_longurl",
       [](MainWindow& w) { QTest::keyClick(unit(w, "编辑框_longurl"), Qt::Key_Return); }},
      {"Return in the password box", "编辑框_password",
       [](MainWindow& w) { QTest::keyClick(unit(w, "编辑框_password"), Qt::Key_Return); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    GatedCheck check;
    MainWindow window({}, check.function());
    show_active(window);
    result_box(window)->setText(u8("earlier"));
    unit(window, way.focus)->setFocus(Qt::TabFocusReason);
    QSignalSpy finished(&window, &MainWindow::query_finished);
    way.press(window);
    ASSERT_TRUE(window.query_running());
    EXPECT_NE(QApplication::focusWidget(), result_box(window));
    EXPECT_FALSE(result_box(window)->hasSelectedText());
    check.release();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(QApplication::focusWidget(), unit(window, way.focus));
    EXPECT_EQ(result_box(window)->text(), u8("late"));
  }
}

// Escape ends a running check at once: the window says so and takes the next press; the check
// is stopped, and what it returns then is dropped. With no check running it does nothing.
TEST(QueryEscapeTest, EscapeCancelsARunningCheckAndOtherwiseDoesNothing) {
  GatedCheck check;
  MainWindow window({}, check.function());
  show_active(window);
  window.setWindowTitle(u8("域名拦截检测:earlier"));
  result_box(window)->setText(u8("earlier"));
  QSignalSpy finished(&window, &MainWindow::query_finished);

  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_EQ(finished.count(), 0);
  EXPECT_EQ(status_line(window)->text(), "");
  EXPECT_TRUE(window.isVisible());

  for (const char* where : {"按钮_生成", "编辑框_longurl"}) {
    SCOPED_TRACE(where);
    const int before = static_cast<int>(finished.count());
    unit(window, where)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(window.query_running());
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                           : static_cast<QWidget*>(&window),
                    Qt::Key_Escape);
    EXPECT_FALSE(window.query_running());
    EXPECT_EQ(finished.count(), before + 1);
    EXPECT_TRUE(button(window)->isEnabled());
    EXPECT_EQ(status_line(window)->text(), u8("查询已取消。"));
    EXPECT_EQ(accessible(window, QAccessible::Description), u8("查询已取消。"));
    EXPECT_EQ(QApplication::focusWidget(), unit(window, where));
    ASSERT_TRUE(check.returned(before + 1, 500ms));
    EXPECT_TRUE(check.stopped());
    QTest::qWait(50);
    EXPECT_EQ(window.windowTitle(), u8("域名拦截检测:earlier"));
    EXPECT_EQ(result_box(window)->text(), u8("earlier"));
    EXPECT_EQ(status_line(window)->text(), u8("查询已取消。"));
  }
  EXPECT_EQ(check.inputs().size(), 2u);
}

// The result box is the program's: typing changes nothing, and a message of 100,000 characters
// is held whole (and can be selected and copied); over assistive technology it is read-only too.
TEST(QueryResultBoxTest, TheResultBoxRefusesTypingAndHoldsALongMessageWhole) {
  const std::string long_msg = std::string(50000, 'a') + [] {
    std::string chinese;
    for (int i = 0; i < 50000; ++i) chinese += "中";
    return chinese;
  }();
  MainWindow window({}, ending_with(ended(CheckFailure::kNone, 200, {}, long_msg.c_str())));
  show_active(window);
  ASSERT_TRUE(run_query(window));
  const QString shown = result_box(window)->text();
  EXPECT_EQ(shown.size(), 100000);
  EXPECT_EQ(shown, QString::fromStdString(long_msg));
  EXPECT_TRUE(window.windowTitle().endsWith(shown));
  // The status line carries it too, in a few lines: the window keeps its width, and grows by
  // those lines at most.
  QCoreApplication::sendPostedEvents();
  EXPECT_LE(window.minimumWidth(), 380);
  EXPECT_LE(window.minimumHeight(), 280 + 4 * status_line(window)->fontMetrics().lineSpacing());

  result_box(window)->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(result_box(window), "typed");
  QTest::keyClick(result_box(window), Qt::Key_Backspace);
  EXPECT_EQ(result_box(window)->text(), shown);
  result_box(window)->selectAll();
  EXPECT_EQ(result_box(window)->selectedText(), shown);

  // Assistive technology reads it, moves its caret and selection, and cannot edit it.
  QAccessibleInterface* exposed = QAccessible::queryAccessibleInterface(result_box(window));
  ASSERT_NE(exposed, nullptr);
  EXPECT_TRUE(exposed->state().readOnly);
  EXPECT_FALSE(exposed->state().editable);
  EXPECT_EQ(exposed->editableTextInterface(), nullptr);
  EXPECT_EQ(exposed->text(QAccessible::Name), u8("结果："));
  QAccessibleTextInterface* text = exposed->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->characterCount(), 100000);
  EXPECT_EQ(text->text(49999, 50001), u8("a中"));
  int start = -1;
  int end = -1;
  text->selection(0, &start, &end);
  EXPECT_EQ(std::make_pair(start, end), std::make_pair(0, 100000));
  text->setSelection(0, 2, 5);
  EXPECT_EQ(result_box(window)->selectedText(), "aaa");
  text->setCursorPosition(7);
  EXPECT_EQ(result_box(window)->cursorPosition(), 7);
  EXPECT_EQ(text->offsetAtPoint(text->characterRect(3).center()), 3);
  EXPECT_EQ(result_box(window)->text(), shown);
}

// An answer longer than the box shows its start, where the verdict is, however the box was left
// scrolled before; the box keeps its place and size.
TEST(QueryResultBoxTest, AnAnswerShowsItsStart) {
  const std::string verdict = "域名正常：";
  const std::string long_msg =
      verdict + "http://www.a-long-domain-name.example-company-website.example.com/path/to/page";
  MainWindow window({}, ending_with(ended(CheckFailure::kNone, 200, {}, long_msg.c_str())));
  show_active(window);
  QLineEdit* box = result_box(window);
  const QRect place = box->geometry();
  box->setText(QString(500, 'x'));  // an earlier long answer, scrolled to its end
  ASSERT_TRUE(run_query(window));
  QCoreApplication::sendPostedEvents();  // the window laid out anew for the status line's sentence
  ASSERT_EQ(box->text(), QString::fromStdString(long_msg));
  // The box scrolls its text: it grows neither wider nor taller for a long one.
  EXPECT_EQ(box->geometry(), place);
  EXPECT_EQ(box->cursorPosition(), 0);
  // The caret, at the text's start, is at the box's left edge: nothing is scrolled out before it.
  const QRect caret = box->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  EXPECT_LT(caret.left(), box->fontMetrics().horizontalAdvance(QString::fromStdString(verdict)) / 4)
      << caret.left();
}

}  // namespace
}  // namespace safeurl
