#include "help_link.h"

#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QObject>
#include <QString>
#include <QStringList>

#include "accessible_mark.h"

namespace safeurl {
namespace {

constexpr char kKind[] = "link";

// Lives on the label: presses the link for the keys that press it, and for the press action.
class LinkPress : public QObject {
 public:
  LinkPress(QLabel& label, std::function<void()> press)
      : QObject(&label), press_(std::move(press)) {
    label.installEventFilter(this);
  }

  void press() const { press_(); }

  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers others = key->modifiers() & ~Qt::KeypadModifier;
    if (others != Qt::NoModifier) return false;
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter &&
        key->key() != Qt::Key_Space) {
      return false;
    }
    press();
    return true;
  }

 private:
  std::function<void()> press_;
};

class LinkInterface : public QAccessibleWidget {
 public:
  explicit LinkInterface(QWidget* label) : QAccessibleWidget(label, QAccessible::Link) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
      return static_cast<QLabel*>(widget())->text();
    }
    return QAccessibleWidget::text(t);
  }

  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& action) override {
    if (action != pressAction()) {
      QAccessibleWidget::doAction(action);
      return;
    }
    if (const auto* link = widget()->findChild<LinkPress*>(QString(), Qt::FindDirectChildrenOnly)) {
      link->press();
    }
  }
};

QAccessibleInterface* make_link(const QString& /*class_name*/, QObject* object) {
  if (!marked_accessible(object, kKind)) return nullptr;
  return new LinkInterface(static_cast<QWidget*>(object));
}

}  // namespace

void expose_as_link(QLabel& label, std::function<void()> press) {
  mark_accessible(label, kKind, make_link);
  label.setFocusPolicy(Qt::TabFocus);
  new LinkPress(label, std::move(press));
}

}  // namespace safeurl
