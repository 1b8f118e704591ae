#include "text_box.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QtMath>

#include "text_boundaries.h"

namespace safeurl {
namespace {

class TextBoxInterface : public QAccessibleWidget,
                         public QAccessibleTextInterface,
                         public QAccessibleEditableTextInterface {
 public:
  explicit TextBoxInterface(QWidget* box) : QAccessibleWidget(box, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface) {
      return box()->isReadOnly() ? nullptr : static_cast<QAccessibleEditableTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (box()->isReadOnly()) {
      state.readOnly = true;
      state.editable = false;
    } else {
      state.editable = true;
    }
    if (box()->echoMode() != QLineEdit::Normal) state.passwordEdit = true;
    state.selectableText = true;
    return state;
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return shown();
    return QAccessibleWidget::text(t);
  }
  void setText(QAccessible::Text t, const QString& text) override {
    if (t != QAccessible::Value) {
      QAccessibleWidget::setText(t, text);
      return;
    }
    if (!box()->isReadOnly()) box()->setText(text);
  }

  // The text interface, over the box's own text, caret and selection.
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index != 0 || !box()->hasSelectedText()) return;
    *start = box()->selectionStart();
    *end = *start + box()->selectionLength();
  }
  int selectionCount() const override { return box()->hasSelectedText() ? 1 : 0; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int index) override {
    if (index == 0) box()->deselect();
  }
  void setSelection(int index, int start, int end) override {
    if (index == 0) box()->setSelection(start, end - start);
  }
  int cursorPosition() const override { return box()->cursorPosition(); }
  void setCursorPosition(int position) override { box()->setCursorPosition(position); }
  QString text(int start, int end) const override {
    const QString all = shown();
    start = std::clamp(start, 0, static_cast<int>(all.size()));
    end = std::clamp(end, start, static_cast<int>(all.size()));
    return all.mid(start, end - start);
  }
  int characterCount() const override { return static_cast<int>(shown().size()); }
  // By character, word, sentence, line and paragraph, at once for any text (text_boundaries.h).
  // An offset of -2 stands for the caret's.
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                           int* end) const override {
    return piece_text(piece_before(shown(), caret_for(offset), boundary), start, end);
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                       int* end) const override {
    return piece_text(piece_at(shown(), caret_for(offset), boundary), start, end);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                          int* end) const override {
    return piece_text(piece_after(shown(), caret_for(offset), boundary), start, end);
  }
  // On screen: the caret's rectangle, centred on the caret, tells where the text starts
  // (scrolled or not); each character's place is measured from there.
  QRect characterRect(int offset) const override {
    const QString all = shown();
    if (offset < 0 || offset > all.size()) return QRect();
    const QFontMetrics metrics(box()->font());
    const QRect caret = box()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int caret_x = qFloor(QRectF(caret).center().x());
    const int cursor = std::min(box()->cursorPosition(), static_cast<int>(all.size()));
    const int origin = caret_x - metrics.horizontalAdvance(all.left(cursor));
    const int x = origin + metrics.horizontalAdvance(all.left(offset));
    const int width = offset < all.size() ? metrics.horizontalAdvance(all.at(offset)) : 0;
    return QRect(box()->mapToGlobal(QPoint(x, caret.y())), QSize(width, caret.height()));
  }
  int offsetAtPoint(const QPoint& point) const override {
    return box()->cursorPositionAt(box()->mapFromGlobal(point));
  }
  void scrollToSubstring(int start, int end) override {
    box()->setCursorPosition(end);
    box()->setCursorPosition(start);
  }
  // No attributes, over the whole text.
  QString attributes(int /*offset*/, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return QString();
  }

  // The editing interface, for a box that is not read-only.
  void deleteText(int start, int end) override { replaceText(start, end, QString()); }
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  void replaceText(int start, int end, const QString& text) override {
    if (box()->isReadOnly()) return;
    QString all = box()->text();
    start = std::clamp(start, 0, static_cast<int>(all.size()));
    end = std::clamp(end, start, static_cast<int>(all.size()));
    box()->setText(all.replace(start, end - start, text));
  }

 private:
  QLineEdit* box() const { return static_cast<QLineEdit*>(widget()); }
  int caret_for(int offset) const { return offset == -2 ? box()->cursorPosition() : offset; }
  QString piece_text(TextPiece piece, int* start, int* end) const {
    *start = piece.start;
    *end = piece.end;
    return piece.start < 0 ? QString() : text(piece.start, piece.end);
  }
  // The text a screen reader may have: none of a masked box's.
  QString shown() const {
    return box()->echoMode() == QLineEdit::Normal ? box()->text() : QString();
  }
};

}  // namespace

QAccessibleInterface* make_text_box_interface(QWidget* box) { return new TextBoxInterface(box); }

}  // namespace safeurl
