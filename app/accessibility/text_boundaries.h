// The pieces of a text that a screen reader reads by: characters, words, sentences, lines.
//
//   const QString mixed = u"域名正常：www.example.com"_s;
//   piece_at(mixed, 1, QAccessible::WordBoundary) == {0, 8}      // "域名正常：www"
//   piece_at(mixed, 8, QAccessible::WordBoundary) == {8, 9}      // "."
//   piece_at(mixed, 9, QAccessible::WordBoundary) == {9, 16}     // "example"
//   piece_after(u"ab cd"_s, 0, QAccessible::WordBoundary) == {3, 5}   // "cd"
//   piece_at(u"ab"_s, 2, QAccessible::CharBoundary) == {2, 2}   // "": no character at the end
//   piece_at(u"ab"_s, 2, QAccessible::LineBoundary) == {0, 2}   // "ab"
//
// Offsets count UTF-16 units, as Qt's text interface does; an offset of -1 stands for the text's
// length. The pieces tile the text: a character is a grapheme cluster; a word runs from one stop
// of the box's caret on ctrl+Right to the next, with the blanks after it, so that a screen reader
// reads the word the caret has just passed (a run of ASCII marks such as "." or "://" is a word;
// any other run without blanks, Chinese and full-width punctuation included, is one word:
// "域名正常：www.example.com" is "域名正常：www", ".", "example", ".", "com"); a sentence follows
// Unicode's sentence rules ("。" ends one); a line or a paragraph ends after a line feed;
// NoBoundary is the whole text. Every call returns after one pass over the text.
//
// Works around Qt 6.4's own lookup (QAccessibleTextInterface's default textAtOffset), which
// never returns for a word at the start of a Chinese text or at the end of any text (Home and
// End in a box): its walk forward starts outside the text, where every step answers -1, and
// waits for a step to reach the end. Checked against Qt 6.4.2; no Qt release with that lookup
// mended could be established: this goes once the Qt in use answers the window's boundary table
// (tests/app/accessibility_test.cpp) through its own lookup.
#pragma once

#include <QAccessible>
#include <QString>

namespace safeurl {

// [start, end) of a piece; {-1, -1} for an offset outside the text.
struct TextPiece {
  int start = -1;
  int end = -1;
  friend bool operator==(const TextPiece&, const TextPiece&) = default;
};

// The piece that holds `offset`. At the text's end: no character ({length, length}), and the
// last piece for every other boundary. The empty text has the empty piece {0, 0}.
TextPiece piece_at(const QString& text, int offset, QAccessible::TextBoundaryType boundary);

// The piece before, or after, the one piece_at() gives; {0, 0} when there is none before,
// {length, length} when there is none after.
TextPiece piece_before(const QString& text, int offset, QAccessible::TextBoundaryType boundary);
TextPiece piece_after(const QString& text, int offset, QAccessible::TextBoundaryType boundary);

}  // namespace safeurl
