#include "accessible_mark.h"

#include <algorithm>
#include <vector>

#include <QAccessible>
#include <QByteArray>
#include <QVariant>
#include <QWidget>

namespace safeurl {
namespace {

constexpr char kMarkProperty[] = "safeurl_accessible_kind";

}  // namespace

void mark_accessible(QWidget& widget, const char* kind, QAccessible::InterfaceFactory factory) {
  static std::vector<QAccessible::InterfaceFactory> installed;
  if (std::ranges::find(installed, factory) == installed.end()) {
    QAccessible::installFactory(factory);
    installed.push_back(factory);
  }
  // The interface made so far (made now, when there was none) is dropped before the mark is set,
  // so that it is not the marked kind's own.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&widget)) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
  widget.setProperty(kMarkProperty, QByteArray(kind));
}

bool marked_accessible(const QObject* object, const char* kind) {
  if (object == nullptr || !object->isWidgetType()) return false;
  const QVariant mark = object->property(kMarkProperty);
  return mark.isValid() && mark.toByteArray() == kind;
}

}  // namespace safeurl
