// Drives one query through the real window: presses 生成 and runs the event loop until the
// result is on screen. For test binaries that link the window (app).
#pragma once

#include <chrono>

#include <QAbstractButton>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "safeurl/app/main_window.h"
#include "safeurl/app/qt_text.h"
#include "safeurl/app/window_description.h"

namespace safeurl::testing_support {

// True when the query ended within `bound` (the window's query_finished signal).
inline bool run_query(MainWindow& window,
                      std::chrono::milliseconds bound = std::chrono::minutes(1)) {
  auto* button = window.findChild<QAbstractButton*>(to_qstring(unit_names::kGenerateButton),
                                                    Qt::FindDirectChildrenOnly);
  if (button == nullptr) return false;
  QSignalSpy finished(&window, &MainWindow::query_finished);
  QTest::mouseClick(button, Qt::LeftButton);
  return finished.wait(static_cast<int>(bound.count()));
}

}  // namespace safeurl::testing_support
