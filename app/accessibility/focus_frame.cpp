#include "focus_frame.h"

#include <QPainter>
#include <QPen>
#include <QProxyStyle>
#include <QStyleOption>
#include <QWidget>

namespace safeurl {
namespace {

// The application's style, with a focus frame after a button's and a frame's (a label's) own
// drawing.
class FocusFrameStyle : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    if ((element != CE_PushButton && element != CE_ShapedFrame) ||
        !option->state.testFlag(State_HasFocus)) {
      return;
    }
    // Inside a button's bevel; at the edge of a label, which has none.
    const int inset = element == CE_PushButton ? 4 : 0;
    painter->save();
    QPen pen(option->palette.color(QPalette::WindowText), 1, Qt::DashLine);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(option->rect.adjusted(inset, inset, -inset - 1, -inset - 1));
    painter->restore();
  }
};

}  // namespace

void show_focus(QWidget& window, std::initializer_list<QWidget*> units) {
  auto* style = new FocusFrameStyle;
  style->setParent(&window);
  for (QWidget* unit : units) {
    if (unit != nullptr) unit->setStyle(style);
  }
}

}  // namespace safeurl
