// The main window: loaded from its description (app/window_description.h), with the help
// label's and the generate button's handlers.
#pragma once

#include <vector>

#include <QObject>
#include <QWidget>

#include "safeurl/query/query.h"
#include "safeurl/text/text.h"

class QEvent;
class QShowEvent;

namespace safeurl {

class MainWindow : public QWidget {
 public:
  // Loads the window from its description. Queries go to `service_url`.
  explicit MainWindow(Text service_url = default_service_url());

  // The left-button-pressed handler of the help label: hands the fixed help link to the
  // desktop's URL opener; the position and keys are not used, the result is not examined.
  void on_help_label_pressed(int x, int y, Qt::KeyboardModifiers keys);

  // The click handler of the generate button: queries the service with the three boxes' texts
  // and, when the answer is JSON other than null, shows its "msg" in the result box and appends
  // ":" and it to the caption. Otherwise nothing on screen changes.
  void on_generate_clicked();

  // The text of the unit named `name` (a label, box or button); empty when there is none.
  Text unit_text(const Text& name) const;
  // Sets the text of the unit named `name`; does nothing when there is none.
  void set_unit_text(const Text& name, const Text& text);
  Text caption() const;
  void set_caption(const Text& caption);

  const Text& service_url() const { return service_url_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Fits the client area so that the frame's outer size is the described size.
  void showEvent(QShowEvent* event) override;

 private:
  Text service_url_;
  QSize outer_size_;
  std::vector<QObject*> help_labels_;  // units bound to on_help_label_pressed
};

}  // namespace safeurl
