#include "text_boundaries.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <QTextBoundaryFinder>

namespace safeurl {
namespace {

// Every break of `type` in `text`, 0 and the length included, strictly rising. The finder only
// ever moves forward here, and a position that does not (-1 at the end) ends the walk.
std::vector<int> finder_breaks(const QString& text, QTextBoundaryFinder::BoundaryType type) {
  const int length = static_cast<int>(text.size());
  std::vector<int> breaks{0};
  QTextBoundaryFinder finder(type, text);
  for (qsizetype at = finder.toNextBoundary(); at > breaks.back() && at <= length;
       at = finder.toNextBoundary()) {
    breaks.push_back(static_cast<int>(at));
  }
  if (breaks.back() != length) breaks.push_back(length);
  return breaks;
}

// The marks a word move of a text box stops at, alone or in a run, as between "www" and "."
// (the set QTextEngine::atWordSeparator() holds).
bool word_separator(QChar c) {
  static constexpr std::u16string_view kSeparators = u".,?!@#$:;-<>[](){}=/+%&^*'\"`~|\\";
  return kSeparators.find(c.unicode()) != std::u16string_view::npos;
}

// Where a text box's caret stops on ctrl+Right and ctrl+Left (QLineEdit's word moves): at the
// start of each run of separators and of each run of other characters that are not blanks, a
// run taking the blanks after it; blanks at the start are a piece of their own. A run of Chinese
// characters and full-width punctuation is thus one word, as the caret passes it in one move.
std::vector<int> word_starts(const QString& text) {
  const int length = static_cast<int>(text.size());
  std::vector<int> starts{0};
  for (int i = 1; i < length; ++i) {
    const QChar c = text.at(i);
    const QChar before = text.at(i - 1);
    if (c.isSpace()) continue;
    if (before.isSpace() || word_separator(c) != word_separator(before)) starts.push_back(i);
  }
  starts.push_back(length);
  return starts;
}

// The start of each piece for `boundary`, then the text's length; {0} alone for the empty text.
std::vector<int> piece_starts(const QString& text, QAccessible::TextBoundaryType boundary) {
  const int length = static_cast<int>(text.size());
  if (length == 0) return {0};
  switch (boundary) {
    case QAccessible::CharBoundary:
      return finder_breaks(text, QTextBoundaryFinder::Grapheme);
    case QAccessible::WordBoundary:
      return word_starts(text);
    case QAccessible::SentenceBoundary:
      return finder_breaks(text, QTextBoundaryFinder::Sentence);
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary: {
      std::vector<int> starts{0};
      for (int i = 0; i + 1 < length; ++i) {
        if (text.at(i) == u'\n') starts.push_back(i + 1);
      }
      starts.push_back(length);
      return starts;
    }
    case QAccessible::NoBoundary:
      break;
  }
  return {0, length};
}

// The pieces of `text` and the index of the one at `offset` (the count of pieces for a
// character at the end), or nothing for an offset outside the text.
struct Located {
  std::vector<int> starts;
  int index = 0;

  int pieces() const { return static_cast<int>(starts.size()) - 1; }
  TextPiece piece(int i) const {
    return {starts[static_cast<std::size_t>(i)], starts[static_cast<std::size_t>(i) + 1]};
  }
};

std::optional<Located> locate(const QString& text, int offset,
                              QAccessible::TextBoundaryType boundary) {
  const int length = static_cast<int>(text.size());
  if (offset == -1) offset = length;
  if (offset < 0 || offset > length) return std::nullopt;
  Located located{piece_starts(text, boundary), 0};
  if (offset == length) {
    located.index = boundary == QAccessible::CharBoundary ? located.pieces()
                                                          : std::max(located.pieces() - 1, 0);
    return located;
  }
  // The last start at or before the offset.
  const auto after = std::upper_bound(located.starts.begin(), located.starts.end(), offset);
  located.index = static_cast<int>(after - located.starts.begin()) - 1;
  return located;
}

}  // namespace

TextPiece piece_at(const QString& text, int offset, QAccessible::TextBoundaryType boundary) {
  const std::optional<Located> located = locate(text, offset, boundary);
  if (!located) return {};
  const int length = static_cast<int>(text.size());
  if (located->index >= located->pieces()) return {length, length};
  return located->piece(located->index);
}

TextPiece piece_before(const QString& text, int offset, QAccessible::TextBoundaryType boundary) {
  const std::optional<Located> located = locate(text, offset, boundary);
  if (!located) return {};
  if (located->index <= 0 || located->pieces() == 0) return {0, 0};
  return located->piece(std::min(located->index, located->pieces()) - 1);
}

TextPiece piece_after(const QString& text, int offset, QAccessible::TextBoundaryType boundary) {
  const std::optional<Located> located = locate(text, offset, boundary);
  if (!located) return {};
  const int length = static_cast<int>(text.size());
  if (located->index + 1 >= located->pieces()) return {length, length};
  return located->piece(located->index + 1);
}

}  // namespace safeurl
