// The main window: loaded from its description (app/window_description.h), with the help
// label's and the generate button's handlers and the status line.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "safeurl/query/check.h"
#include "safeurl/text/text.h"

class QAbstractButton;
class QCloseEvent;
class QEvent;
class QKeyEvent;
class QLabel;
class QShowEvent;

namespace safeurl {

class BackgroundCheck;
class StatusLabel;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Loads the window from its description. Queries run `check` on the worker thread with
  // `options` (the service URL, the overall deadline and the cap on the answer).
  MainWindow(CheckOptions options, CheckFunction check);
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
  // failed, or carries the answer after a success, and a screen reader speaks it. The keyboard
  // focus is where it was at the press (on the button, or in the box where Return was pressed),
  // unless the user moved it meanwhile. No thread for the query, or no memory for it or for
  // showing its answer, ends nothing but the query: the status line says so.
  void on_generate_clicked();

  // Escape's handler: cancels the running query at once. The status line says so, the button
  // is enabled again, caption and result box stay as they were, and the query's own result is
  // dropped when it comes. Does nothing when no query runs.
  void cancel_query();

  // True while a query runs.
  bool query_running() const { return running_; }

  // The text of the unit named `name` (a label, box or button); empty when there is none.
  Text unit_text(const Text& name) const;
  // Sets the text of the unit named `name`; does nothing when there is none. A box shows the
  // text's start, its caret before the first character.
  void set_unit_text(const Text& name, const Text& text);
  // The caption as shown, "[*]" included.
  Text caption() const;
  void set_caption(const Text& caption);

 signals:
  // A query has ended (or was cancelled) and its result is on screen.
  void query_finished();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Fits the controls to their texts again when one of them asks to be laid out anew (its text
  // or font changed), and when the window's font or style changes.
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Fits the controls to their texts, and the client area so that the frame's outer size is the
  // described size (stretched where a control grew for its text).
  void showEvent(QShowEvent* event) override;
  // Cancels a running query, so that closing the window ends its exchange at once.
  void closeEvent(QCloseEvent* event) override;
  // Escape cancels a running query; every other key goes on as usual.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Places the controls where their texts fit (app/window_fit.h), with the window's minimum
  // size around them.
  void fit_controls();
  BackgroundCheck& worker();
  void end_query(const CheckResult& result);
  // Shows `sentence` in the status line, and has a screen reader speak it
  // (accessibility/status_label.h).
  void show_status(const Text& sentence);

  CheckOptions options_;
  CheckFunction check_;
  QSize outer_size_;
  std::vector<QObject*> help_labels_;  // units bound to on_help_label_pressed
  QAbstractButton* generate_button_ = nullptr;
  StatusLabel* status_line_ = nullptr;
  QPointer<QWidget> focus_at_press_;         // where the keyboard was when the query started
  std::unique_ptr<BackgroundCheck> checks_;  // the queries' worker, made at the first query
  std::uint64_t latest_query_ = 0;           // the number of the query started last
  bool running_ = false;
};

}  // namespace safeurl
