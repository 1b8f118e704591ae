#include "link_label.h"

#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QString>
#include <QStringList>

namespace safeurl {
namespace {

class LinkInterface : public QAccessibleWidget {
 public:
  explicit LinkInterface(QWidget* label) : QAccessibleWidget(label, QAccessible::Link) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return label()->text();
    return QAccessibleWidget::text(t);
  }

  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& action) override {
    if (action == pressAction()) {
      label()->press();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  LinkLabel* label() const { return static_cast<LinkLabel*>(widget()); }
};

}  // namespace

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) { setFocusPolicy(Qt::TabFocus); }

void LinkLabel::press() const {
  if (press_) press_();
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers others = event->modifiers() & ~Qt::KeypadModifier;
  const int key = event->key();
  if (others == Qt::NoModifier &&
      (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
    press();
    event->accept();
    return;
  }
  QLabel::keyPressEvent(event);
}

QAccessibleInterface* make_link_interface(QWidget* label) { return new LinkInterface(label); }

}  // namespace safeurl
