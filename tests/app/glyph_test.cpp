// What the window shows is drawn whole. Every character has a glyph in the font Qt picks for it
// (its fallbacks included): the texts of the window description and every status sentence (on a
// machine without a font for Chinese, Qt draws empty boxes for them; the tool's package depends
// on one). And no control cuts its text, at the default font or a larger desktop font, with the
// longest support contact the build accepts: this binary's window is built with one.
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTextLayout>
#include <QtTest/QTest>

#include "gated_check.h"
#include "safeurl/app/main_window.h"
#include "safeurl/app/qt_text.h"
#include "safeurl/app/window_description.h"
#include "status_text.h"
#include "tests/support/qt_offscreen.h"
#include "tests/support/qt_utf8.h"
#include "tests/support/run_query.h"

namespace safeurl {
namespace {

// True when Qt draws `character` in `font`, or in a font it falls back to, with a glyph of its
// own: glyph 0 is a font's "no such character" box.
bool has_glyph(const QString& character, const QFont& font) {
  QTextLayout layout(character, font);
  layout.beginLayout();
  while (layout.createLine().isValid()) {
  }
  layout.endLayout();
  bool drawn = false;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (const quint32 glyph : run.glyphIndexes()) {
      if (glyph == 0) return false;
      drawn = true;
    }
  }
  return drawn;
}

// The characters of `text` that have no glyph in `font`.
std::string missing_glyphs(const QString& text, const QFont& font) {
  std::string missing;
  for (const char32_t c : text.toUcs4()) {
    const QString character = QString::fromUcs4(&c, 1);
    if (!has_glyph(character, font)) missing += character.toStdString();
  }
  return missing;
}

// Every way a check can end, once for each box that cannot be sent.
std::vector<CheckResult> every_ending() {
  std::vector<CheckResult> endings;
  for (int reason = 0; reason <= static_cast<int>(CheckFailure::kFailed); ++reason) {
    for (const CheckInputField box :
         {CheckInputField::kUser, CheckInputField::kPassword, CheckInputField::kUrl}) {
      CheckResult result;
      result.failure = static_cast<CheckFailure>(reason);
      result.http_status = 503;
      result.unsendable = box;
      result.msg = from_qstring(testing_support::u8("域名正常"));
      endings.push_back(result);
      if (result.failure != CheckFailure::kUnsendable) break;
    }
  }
  return endings;
}

std::vector<QString> shown_texts() {
  std::vector<QString> texts;
  for (const UnitDescription& unit : main_window_description())
    texts.push_back(to_qstring(unit.text));
  texts.push_back(to_qstring(running_status_text()));
  texts.push_back(to_qstring(help_link_failed_status_text()));
  for (const CheckResult& result : every_ending()) texts.push_back(to_qstring(status_text(result)));
  return texts;
}

TEST(GlyphTest, EveryCharacterTheWindowShowsHasAGlyph) {
  const QFont font = QApplication::font();
  for (const QString& text : shown_texts()) {
    EXPECT_EQ(missing_glyphs(text, font), "") << "in: " << text.toStdString();
  }
}

QString text_of(const QWidget& control) {
  if (const auto* label = qobject_cast<const QLabel*>(&control)) return label->text();
  if (const auto* box = qobject_cast<const QLineEdit*>(&control)) return box->text();
  if (const auto* button = qobject_cast<const QPushButton*>(&control)) return button->text();
  return QString();
}

void set_text(QWidget& control, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(&control)) label->setText(text);
  if (auto* box = qobject_cast<QLineEdit*>(&control)) {
    box->setText(text);
    box->setCursorPosition(0);
  }
  if (auto* button = qobject_cast<QPushButton*>(&control)) button->setText(text);
}

// How many pixels `control`'s text covers where the control is drawn at `size`: the control drawn
// with its text, against it drawn without.
int text_pixels(QWidget& control, const QSize& size) {
  const QRect place = control.geometry();
  control.resize(size);
  const QString text = text_of(control);
  const QImage with = control.grab().toImage();
  set_text(control, QString());
  const QImage without = control.grab().toImage();
  set_text(control, text);
  control.setGeometry(place);
  int pixels = 0;
  for (int y = 0; y < with.height(); ++y) {
    for (int x = 0; x < with.width(); ++x) pixels += with.pixel(x, y) != without.pixel(x, y);
  }
  return pixels;
}

// The window's controls whose text is cut: drawn at their size, the text covers fewer pixels
// than drawn with room to spare (a wrapping label keeps its width, and so its lines).
std::string cut_controls(MainWindow& window) {
  std::string cut;
  for (QObject* child : window.children()) {
    auto* control = qobject_cast<QWidget*>(child);
    if (control == nullptr || text_of(*control).isEmpty()) continue;
    const auto* label = qobject_cast<const QLabel*>(control);
    const bool wraps = label != nullptr && label->wordWrap();
    const QSize roomy = control->size() + QSize(wraps ? 0 : 400, 200);
    const int shown = text_pixels(*control, control->size());
    const int whole = text_pixels(*control, roomy);
    if (shown < whole) {
      cut += control->objectName().toStdString() + " (" + text_of(*control).toStdString() + ": " +
             std::to_string(shown) + " of " + std::to_string(whole) + " pixels) ";
    }
  }
  return cut;
}

// Delivers what the window has been sent since (a new font, then its own request to be laid out
// anew).
void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents();
}

// Controls that overlap, or that the window at its smallest does not show whole.
std::string crowded_controls(MainWindow& window) {
  const QSize size = window.size();
  window.resize(1, 1);
  std::string crowded;
  std::vector<QWidget*> controls;
  for (QObject* child : window.children()) {
    if (auto* control = qobject_cast<QWidget*>(child)) controls.push_back(control);
  }
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const QRect place = controls[i]->geometry();
    const std::string name = controls[i]->objectName().toStdString();
    if (!window.rect().contains(place)) crowded += name + " outside the window; ";
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      if (place.intersects(controls[j]->geometry())) {
        crowded += name + " overlaps " + controls[j]->objectName().toStdString() + "; ";
      }
    }
  }
  window.resize(size);
  return crowded;
}

// At the default font and larger desktop fonts up to 16 pt, every control shows its whole text:
// the labels, the boxes' texts, the button, and every sentence of the status line, with the
// longest support contact in the help label and in the sentences that name it. Controls grown
// for their texts push the others aside without overlapping them, and the window at its
// smallest still shows them all.
TEST(GlyphTest, NoControlCutsItsTextAtLargerFontsOrTheLongestContact) {
  const QFont default_font = QApplication::font();
  const std::vector<CheckResult> endings = every_ending();
  for (const int points : {0, 12, 16}) {
    SCOPED_TRACE(points == 0 ? std::string("the default font") : std::to_string(points) + " pt");
    QFont font = default_font;
    if (points > 0) font.setPointSize(points);
    QApplication::setFont(font);
    std::atomic<std::size_t> next{0};
    MainWindow window({}, [&](const CheckInput&, const CheckOptions&, const std::stop_token&) {
      return endings.at(next++ % endings.size());
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // No caret blinks in a box while the controls are drawn.
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    EXPECT_TRUE(to_qstring(window.unit_text(unit_names::kHelpLabel)).endsWith("1234567890"));
    const std::string cut = cut_controls(window);
    const std::string crowded = crowded_controls(window);
    EXPECT_TRUE(cut.empty()) << "at start: " << cut;
    EXPECT_TRUE(crowded.empty()) << "at start: " << crowded;
    for (const CheckResult& ending : endings) {
      ASSERT_TRUE(testing_support::run_query(window));
      if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
      settle();
      const std::string status = to_qstring(status_text(ending)).toStdString();
      const std::string cut_now = cut_controls(window);
      const std::string crowded_now = crowded_controls(window);
      EXPECT_TRUE(cut_now.empty()) << status << ": " << cut_now;
      EXPECT_TRUE(crowded_now.empty()) << status << ": " << crowded_now;
    }
  }
  QApplication::setFont(default_font);
}

// A desktop font changed while the window is open reaches its layout: the controls grow for it,
// and go back to the described places and sizes with the default font.
TEST(GlyphTest, AFontChangedWhileTheWindowIsOpenRefitsIt) {
  const QFont default_font = QApplication::font();
  MainWindow window({}, check_safe_url);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
  const auto places = [&window] {
    std::vector<QRect> rects;
    for (const UnitDescription& unit : main_window_description().subspan(1)) {
      rects.push_back(window.findChild<QWidget*>(to_qstring(unit.name))->geometry());
    }
    return rects;
  };
  const std::vector<QRect> described = places();

  QFont large = default_font;
  large.setPointSize(16);
  QApplication::setFont(large);
  settle();
  const std::string cut = cut_controls(window);
  EXPECT_TRUE(cut.empty()) << cut;
  const std::string crowded = crowded_controls(window);
  EXPECT_TRUE(crowded.empty()) << crowded;
  EXPECT_NE(places(), described);

  QApplication::setFont(default_font);
  settle();
  EXPECT_EQ(places(), described);
}

}  // namespace
}  // namespace safeurl
