// Every character the window shows has a glyph in the font Qt picks for it (its fallbacks
// included): the texts of the window description and every status sentence. On a machine
// without a font for Chinese, Qt draws empty boxes for them; the tool's package depends on one.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QFont>
#include <QGlyphRun>
#include <QString>
#include <QTextLayout>

#include "safeurl/app/qt_text.h"
#include "safeurl/app/window_description.h"
#include "status_text.h"
#include "tests/support/qt_offscreen.h"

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

std::vector<QString> shown_texts() {
  std::vector<QString> texts;
  for (const UnitDescription& unit : main_window_description())
    texts.push_back(to_qstring(unit.text));
  texts.push_back(to_qstring(running_status_text()));
  for (int reason = 0; reason <= static_cast<int>(CheckFailure::kFailed); ++reason) {
    for (const CheckInputField box :
         {CheckInputField::kUser, CheckInputField::kPassword, CheckInputField::kUrl}) {
      CheckResult result;
      result.failure = static_cast<CheckFailure>(reason);
      result.http_status = 503;
      result.unsendable = box;
      texts.push_back(to_qstring(status_text(result)));
    }
  }
  return texts;
}

TEST(GlyphTest, EveryCharacterTheWindowShowsHasAGlyph) {
  const QFont font = QApplication::font();
  for (const QString& text : shown_texts()) {
    EXPECT_EQ(missing_glyphs(text, font), "") << "in: " << text.toStdString();
  }
}

}  // namespace
}  // namespace safeurl
