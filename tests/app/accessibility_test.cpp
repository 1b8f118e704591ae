// The window with a real accessibility bridge: Qt's xcb platform on an X server and an
// accessibility bus of the test's own (tests/app/with_accessibility_bus.sh starts Xvfb, a session
// bus and the accessibility bus around this binary): what the window exposes to a screen reader,
// and closing during a hung check stays prompt while the bridge is active. What a screen reader
// makes of it is screen_reader_test.cpp's; these say why when that one fails.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QRect>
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

// The sentences the status line's notification is shown with: the description it carries at
// each of its shown events, which is when a screen reader speaks a notification.
std::vector<QString> g_shown;
QObject* g_status = nullptr;
void record_shown(QAccessibleEvent* event) {
  if (event->type() == QAccessible::ObjectShow && event->object() == g_status) {
    g_shown.push_back(event->accessibleInterface()->text(QAccessible::Description));
  }
}

TEST(AccessibilityTest, TheBridgeIsActive) { ASSERT_TRUE(QAccessible::isActive()); }

// The status line is a status bar named 状态, shown from the start, whose one child is a
// notification, hidden until there is something to say; each sentence shows the notification
// again, the same sentence twice as well, with the sentence as its description.
TEST(AccessibilityTest, EachStatusSentenceIsShownAsANotificationInAStatusBar) {
  MainWindow window({}, ending_with(ended(CheckFailure::kCannotConnect)));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QAccessibleInterface* status = QAccessible::queryAccessibleInterface(status_line(window));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->role(), QAccessible::StatusBar);
  EXPECT_EQ(status->text(QAccessible::Name), QString::fromUtf8("状态"));
  EXPECT_TRUE(status_line(window)->isVisible());
  ASSERT_EQ(status->childCount(), 1);
  QAccessibleInterface* notification = status->child(0);
  EXPECT_EQ(notification->role(), QAccessible::Notification);
  EXPECT_TRUE(notification->state().invisible);

  g_status = notification->object();
  g_shown.clear();
  QAccessible::installUpdateHandler(record_shown);
  const bool ended_in_time =
      testing_support::run_query(window) && testing_support::run_query(window);
  QAccessible::installUpdateHandler(nullptr);
  ASSERT_TRUE(ended_in_time);
  const QString running = QString::fromUtf8("正在查询…");
  const QString failed = QString::fromUtf8("无法连接到服务器。请检查网络连接，或稍后再试。");
  EXPECT_EQ(g_shown, (std::vector<QString>{running, failed, running, failed}));
  EXPECT_FALSE(notification->state().invisible);
  EXPECT_EQ(notification->text(QAccessible::Description), failed);
  EXPECT_EQ(status_line(window)->text(), failed);
  EXPECT_EQ(notification->rect(), status->rect());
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

// Ends the whole binary, naming the call, when a call it was told of does not return within
// `bound`: a call that never returns would otherwise hang the test instead of failing it.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds bound)
      : thread_([this, bound] {
          std::unique_lock lock(mutex_);
          for (;;) {
            const std::uint64_t seen = calls_;
            if (wake_.wait_for(lock, bound, [&] { return done_ || calls_ != seen; })) {
              if (done_) return;
              continue;
            }
            std::cerr << "did not return: " << call_ << std::endl;
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // `call` is about to be made.
  void calling(std::string call) {
    {
      std::lock_guard lock(mutex_);
      call_ = std::move(call);
      ++calls_;
    }
    wake_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string call_;
  std::uint64_t calls_ = 0;
  bool done_ = false;
  std::thread thread_;
};

struct Piece {
  QString text;
  int start = -1;
  int end = -1;
};

// Every edit box (the masked one and the read-only one among them) answers every text query of
// a screen reader, before, at and after every offset by every boundary, for Chinese, ASCII,
// full-width punctuation, mixed and empty texts, and its answers tile the text as it shows it.
TEST(AccessibilityTest, EveryBoxAnswersEveryTextQuery) {
  MainWindow window({}, ending_with(ended(CheckFailure::kCannotConnect)));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QString texts[] = {
      QString::fromUtf8("域名正常：www.example.com"),
      QString::fromUtf8("Hello, world. 你好。再见！"),
      QString::fromUtf8("全角，标点！？“引号”"),
      QString::fromUtf8("  two  spaces\u3000全角空格 "),
      QString::fromUtf8("😀x\u0301y"),
      QString(),
  };
  const std::pair<QAccessible::TextBoundaryType, const char*> boundaries[] = {
      {QAccessible::CharBoundary, "char"},           {QAccessible::WordBoundary, "word"},
      {QAccessible::SentenceBoundary, "sentence"},   {QAccessible::LineBoundary, "line"},
      {QAccessible::ParagraphBoundary, "paragraph"}, {QAccessible::NoBoundary, "none"},
  };
  Watchdog watchdog(10s);
  const QList<QLineEdit*> boxes = window.findChildren<QLineEdit*>();
  ASSERT_EQ(boxes.size(), 4);
  for (QLineEdit* box : boxes) {
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(box)->textInterface();
    ASSERT_NE(text, nullptr);
    for (const QString& typed : texts) {
      box->setText(typed);
      box->setCursorPosition(static_cast<int>(typed.size()) / 2);
      const QString shown = box->echoMode() == QLineEdit::Normal ? typed : QString();
      const int length = static_cast<int>(shown.size());
      for (const auto& [boundary, boundary_name] : boundaries) {
        for (int offset = -2; offset <= length + 1; ++offset) {
          const std::string call = box->objectName().toStdString() + " '" + typed.toStdString() +
                                   "' " + boundary_name + " " + std::to_string(offset);
          SCOPED_TRACE(call);
          Piece before, at, after;
          watchdog.calling(call + " before");
          before.text = text->textBeforeOffset(offset, boundary, &before.start, &before.end);
          watchdog.calling(call + " at");
          at.text = text->textAtOffset(offset, boundary, &at.start, &at.end);
          watchdog.calling(call + " after");
          after.text = text->textAfterOffset(offset, boundary, &after.start, &after.end);

          const int place = offset == -2 ? box->cursorPosition() : offset == -1 ? length : offset;
          if (place < 0 || place > length) {
            for (const Piece* piece : {&before, &at, &after}) {
              EXPECT_TRUE(piece->text.isEmpty());
              EXPECT_EQ(piece->start, -1);
              EXPECT_EQ(piece->end, -1);
            }
            continue;
          }
          for (const Piece* piece : {&before, &at, &after}) {
            ASSERT_LE(0, piece->start);
            ASSERT_LE(piece->start, piece->end);
            ASSERT_LE(piece->end, length);
            EXPECT_EQ(piece->text, shown.mid(piece->start, piece->end - piece->start));
          }
          if (place < length) {
            EXPECT_LE(at.start, place);
            EXPECT_LT(place, at.end);
          }
          // The pieces are next to each other: nothing between them, nothing read twice.
          if (at.start > 0) {
            EXPECT_EQ(before.end, at.start);
          }
          if (at.end < length) {
            EXPECT_EQ(after.start, at.end);
          }
        }
      }
    }
  }
}

// What a screen reader reads by word, sentence and character at a few places of a mixed text.
TEST(AccessibilityTest, TextIsReadByWordSentenceAndCharacter) {
  MainWindow window({}, ending_with(ended(CheckFailure::kCannotConnect)));
  auto* url = window.findChild<QLineEdit*>(QString::fromUtf8("编辑框_longurl"));
  ASSERT_NE(url, nullptr);
  QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(url)->textInterface();
  ASSERT_NE(text, nullptr);
  enum Where { kBefore, kAt, kAfter };
  const struct {
    const char* text;
    Where where;
    int offset;
    QAccessible::TextBoundaryType boundary;
    const char* piece;
  } cases[] = {
      {"域名正常：www.example.com", kAt, 0, QAccessible::WordBoundary, "域名正常：www"},
      {"域名正常：www.example.com", kAt, 4, QAccessible::WordBoundary, "域名正常：www"},
      {"域名正常：www.example.com", kAt, 8, QAccessible::WordBoundary, "."},
      {"域名正常：www.example.com", kAt, 9, QAccessible::WordBoundary, "example"},
      {"域名正常：www.example.com", kAfter, 7, QAccessible::WordBoundary, "."},
      {"域名正常：www.example.com", kAt, 20, QAccessible::WordBoundary, "com"},
      {"域名正常：www.example.com", kBefore, 9, QAccessible::WordBoundary, "."},
      {"域名正常：www.example.com", kBefore, 5, QAccessible::WordBoundary, ""},
      {"域名正常：www.example.com", kAfter, 3, QAccessible::WordBoundary, "."},
      {"http://a.b/c?d=e", kAt, 5, QAccessible::WordBoundary, "://"},
      {"全角，标点！？“引号” x", kAt, 3, QAccessible::WordBoundary, "全角，标点！？“引号” "},
      {"域名正常：www.example.com", kAt, 20, QAccessible::CharBoundary, ""},
      {"域名正常：www.example.com", kBefore, 20, QAccessible::CharBoundary, "m"},
      {"域名正常：www.example.com", kAt, 7, QAccessible::LineBoundary, "域名正常：www.example.com"},
      {"ab  cd", kAt, 0, QAccessible::WordBoundary, "ab  "},
      {"ab  cd", kAfter, 1, QAccessible::WordBoundary, "cd"},
      {"Hello, world. 你好。再见！", kAt, 3, QAccessible::SentenceBoundary, "Hello, world. "},
      {"Hello, world. 你好。再见！", kAfter, 3, QAccessible::SentenceBoundary, "你好。"},
      {"Hello, world. 你好。再见！", kAt, 18, QAccessible::SentenceBoundary, "再见！"},
      {"😀x", kAt, 1, QAccessible::CharBoundary, "😀"},
      {"", kAt, 0, QAccessible::WordBoundary, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.offset));
    url->setText(QString::fromUtf8(c.text));
    int start = -1;
    int end = -1;
    const QString piece =
        c.where == kBefore ? text->textBeforeOffset(c.offset, c.boundary, &start, &end)
        : c.where == kAt   ? text->textAtOffset(c.offset, c.boundary, &start, &end)
                           : text->textAfterOffset(c.offset, c.boundary, &start, &end);
    EXPECT_EQ(piece.toStdString(), c.piece);
    EXPECT_EQ(piece, url->text().mid(start, end - start));
  }
}

// A word runs from one stop of the caret's word move to the next, both ways, so that a screen
// reader told of a ctrl+Right or ctrl+Left reads the word the caret has passed.
TEST(AccessibilityTest, WordsRunBetweenTheStopsOfTheCaretsWordMoves) {
  MainWindow window({}, ending_with(ended(CheckFailure::kCannotConnect)));
  auto* url = window.findChild<QLineEdit*>(QString::fromUtf8("编辑框_longurl"));
  ASSERT_NE(url, nullptr);
  QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(url)->textInterface();
  ASSERT_NE(text, nullptr);
  for (const char* typed :
       {"域名正常：www.example.com", "域名正常检测网址", "  ab  cd, ef。中文 x-y ",
        "http://a.b/c?d=e&f=..g", "Hello, world. 你好。再见！"}) {
    SCOPED_TRACE(typed);
    url->setText(QString::fromUtf8(typed));
    const int length = static_cast<int>(url->text().size());
    std::vector<int> forward{0};
    url->setCursorPosition(0);
    while (url->cursorPosition() < length) {
      url->cursorWordForward(false);
      forward.push_back(url->cursorPosition());
    }
    std::vector<int> backward{length};
    while (url->cursorPosition() > 0) {
      url->cursorWordBackward(false);
      backward.insert(backward.begin(), url->cursorPosition());
    }
    EXPECT_EQ(forward, backward);
    std::vector<int> pieces{0};
    int start = 0;
    int end = 0;
    while (end < length) {
      text->textAtOffset(end, QAccessible::WordBoundary, &start, &end);
      ASSERT_EQ(start, pieces.back());
      pieces.push_back(end);
    }
    EXPECT_EQ(pieces, forward);
  }
}

// Every object of the window, ours and Qt's, gives its place and size on the screen as the
// widget has them, and a box's characters lie inside the box. (In window coordinates the bridge
// itself, not these interfaces, moves only each rectangle's top-left corner: accessible_factory.h.)
TEST(AccessibilityTest, EveryObjectGivesItsScreenRectangle) {
  MainWindow window({}, ending_with(ended(CheckFailure::kCannotConnect)));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(testing_support::run_query(window));  // the status line's notification is shown
  QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(&window);
  EXPECT_EQ(frame->rect(), QRect(window.mapToGlobal(QPoint(0, 0)), window.size()));
  const std::function<void(QAccessibleInterface*)> check = [&](QAccessibleInterface* object) {
    for (int i = 0; i < object->childCount(); ++i) {
      QAccessibleInterface* child = object->child(i);
      auto* widget = qobject_cast<QWidget*>(child->object());
      ASSERT_NE(widget, nullptr);
      SCOPED_TRACE(widget->objectName().toStdString());
      EXPECT_EQ(child->rect(), QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
      if (QAccessibleTextInterface* text = child->textInterface()) {
        for (int offset = 0; offset < text->characterCount(); ++offset) {
          const QRect character = text->characterRect(offset);
          EXPECT_GT(character.width(), 0) << offset;
          EXPECT_TRUE(child->rect().contains(character.topLeft())) << offset;
        }
      }
      check(child);
    }
  };
  check(frame);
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
