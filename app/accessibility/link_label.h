// The help label: a label that the keyboard reaches and a screen reader presents as a link.
//
//   auto* link = new LinkLabel(&window);   // then its text, as for any label
//   link->on_press([this] { open_help(); });
//
// A plain label takes no focus and has no action, so a keyboard user could never open the help
// link. This one takes the focus from Tab (a click still does not move the focus), presents
// itself with the link role, its text as its name and a press action, and Return, Enter or Space
// on it, like that action, calls the press handler. Mouse handling stays the caller's.
#pragma once

#include <functional>

#include <QLabel>

class QAccessibleInterface;
class QKeyEvent;

namespace safeurl {

class LinkLabel : public QLabel {
  Q_OBJECT

 public:
  // Made without a text, so that its first accessibility query finds it a LinkLabel.
  explicit LinkLabel(QWidget* parent);

  // What a press calls; none at first.
  void on_press(std::function<void()> press) { press_ = std::move(press); }
  void press() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> press_;
};

// The interface of `label`, a LinkLabel (accessible_factory.h).
QAccessibleInterface* make_link_interface(QWidget* label);

}  // namespace safeurl
