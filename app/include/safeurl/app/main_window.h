// The main window: loaded from its description (app/window_description.h), with the help
// label's and the generate button's handlers and the status line.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <QObject>
#include <QWidget>

#include "safeurl/query/check.h"
#include "safeurl/text/text.h"

class QAbstractButton;
class QCloseEvent;
class QEvent;
class QLabel;
class QShowEvent;

namespace safeurl {

class BackgroundCheck;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Loads the window from its description. Queries run with `options` (the service URL, the
  // overall deadline and the cap on the answer).
  explicit MainWindow(CheckOptions options = {});
  // The same, with queries going to `service_url` and the query's own bounds.
  explicit MainWindow(Text service_url) : MainWindow(CheckOptions{std::move(service_url)}) {}
  // Cancels a running query and ends the queries' worker; see BackgroundCheck for how long it is
  // waited for.
  ~MainWindow() override;

  // The left-button-pressed handler of the help label: hands the fixed help link to the
  // desktop's URL opener; the position and keys are not used, the result is not examined.
  void on_help_label_pressed(int x, int y, Qt::KeyboardModifiers keys);

  // The click handler of the generate button: starts a query of the three boxes' texts on a
  // worker thread and returns at once. Until it ends the button is disabled (a press meanwhile
  // starts nothing) and the status line says it runs. When it ends, on the GUI thread: an answer
  // that is JSON other than null shows its "msg" in the result box and appends ":" and it to the
  // caption; anything else leaves both as they were. The status line then tells why the query
  // failed, or is cleared after a success.
  void on_generate_clicked();

  // True while a query runs.
  bool query_running() const { return running_; }

  // The text of the unit named `name` (a label, box or button); empty when there is none.
  Text unit_text(const Text& name) const;
  // Sets the text of the unit named `name`; does nothing when there is none.
  void set_unit_text(const Text& name, const Text& text);
  // The caption as shown, "[*]" included.
  Text caption() const;
  void set_caption(const Text& caption);

  const CheckOptions& options() const { return options_; }

 signals:
  // A query has ended and its result is on screen.
  void query_finished();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Fits the client area so that the frame's outer size is the described size.
  void showEvent(QShowEvent* event) override;
  // Cancels a running query, so that closing the window ends its exchange at once.
  void closeEvent(QCloseEvent* event) override;

 private:
  void show_result(const CheckResult& result);

  CheckOptions options_;
  QSize outer_size_;
  std::vector<QObject*> help_labels_;  // units bound to on_help_label_pressed
  QAbstractButton* generate_button_ = nullptr;
  std::unique_ptr<BackgroundCheck> checks_;  // the queries' worker, made at the first need
  bool running_ = false;
};

}  // namespace safeurl
