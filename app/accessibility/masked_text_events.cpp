#include "masked_text_events.h"

#include <QAccessible>
#include <QLineEdit>
#include <QString>
#include <QStyle>

namespace safeurl {
namespace {

// The handler that was in place when ours was installed; none means Qt's own route.
QAccessible::UpdateHandler g_next = nullptr;

void mask_and_forward(QAccessibleEvent* event);

void forward(QAccessibleEvent* event) {
  if (g_next != nullptr) {
    g_next(event);
    return;
  }
  // With no handler installed, updateAccessibility hands the event to the platform's bridge.
  // (It also tells a table interface of a model change again; the window has no table.)
  QAccessible::installUpdateHandler(nullptr);
  QAccessible::updateAccessibility(event);
  QAccessible::installUpdateHandler(mask_and_forward);
}

// The box whose text `event` is about, when it masks what it holds.
const QLineEdit* masked_box(QAccessibleEvent* event) {
  QObject* object = event->object();
  if (object == nullptr && event->accessibleInterface() != nullptr) {
    object = event->accessibleInterface()->object();
  }
  const auto* box = qobject_cast<const QLineEdit*>(object);
  return box != nullptr && box->echoMode() != QLineEdit::Normal ? box : nullptr;
}

// `text` as the box shows it: a mask character for each, or nothing where nothing is shown.
QString masked(const QLineEdit& box, const QString& text) {
  if (box.echoMode() == QLineEdit::NoEcho) return QString();
  const int mask = box.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &box);
  return QString(text.size(), QChar(mask));
}

void mask_and_forward(QAccessibleEvent* event) {
  const QLineEdit* box = masked_box(event);
  if (box == nullptr) {
    forward(event);
    return;
  }
  QAccessibleInterface* box_interface = event->accessibleInterface();
  switch (event->type()) {
    case QAccessible::TextInserted: {
      const auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
      QAccessibleTextInsertEvent told(box_interface, inserted->changePosition(),
                                      masked(*box, inserted->textInserted()));
      told.setCursorPosition(inserted->cursorPosition());
      forward(&told);
      return;
    }
    case QAccessible::TextRemoved: {
      const auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
      QAccessibleTextRemoveEvent told(box_interface, removed->changePosition(),
                                      masked(*box, removed->textRemoved()));
      told.setCursorPosition(removed->cursorPosition());
      forward(&told);
      return;
    }
    case QAccessible::TextUpdated: {
      const auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
      QAccessibleTextUpdateEvent told(box_interface, updated->changePosition(),
                                      masked(*box, updated->textRemoved()),
                                      masked(*box, updated->textInserted()));
      told.setCursorPosition(updated->cursorPosition());
      forward(&told);
      return;
    }
    default:
      // Every other event carries no text of the box's.
      forward(event);
      return;
  }
}

}  // namespace

void mask_text_events() {
  const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(mask_and_forward);
  if (previous != mask_and_forward) g_next = previous;
}

}  // namespace safeurl
