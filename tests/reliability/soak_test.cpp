// Many queries in a row through the real window against the real stand-in service on loopback,
// each on its worker thread: every click must show the service's answer, and the process must hold
// no more memory and no more file descriptors at the end than the first cycles left it with.
//
// The caption grows by ":" and the message with every answer, by design; the test puts it back
// after each cycle so that what is measured is what a query leaves behind, not the caption.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <iostream>
#include <string>

#include "safeurl/app/main_window.h"
#include "safeurl/settings/build_settings.h"
#include "safeurl/tools/service.h"
#include "safeurl/tools/service_process.h"
#include "tests/support/process_resources.h"
#include "tests/support/qt_offscreen.h"
#include "tests/support/qt_utf8.h"
#include "tests/support/run_query.h"

namespace safeurl::testing_support {
namespace {

// Under the sanitizer every cycle is far slower and resident memory is not measured, so fewer
// cycles are run there; descriptors are checked all the same.
constexpr int kCycles = kSanitized ? 3000 : 10000;
constexpr int kWarmUpCycles = kSanitized ? 300 : 1000;
constexpr std::size_t kAllowedGrowth = std::size_t{2} << 20;

TEST(ReliabilitySoakTest, RepeatedQueriesHoldSteadyInMemoryAndDescriptors) {
  standin::ServiceProcess service(SAFEURL_SERVICE_EXECUTABLE,
                                  {"--user", build::kDemoUser, "--password", build::kDemoPassword});
  ASSERT_TRUE(service.ok());
  CheckOptions options;
  options.service_url = service.api_url();
  MainWindow window(options, check_safe_url);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* result = window.findChild<QLineEdit*>(u8("编辑框_result"));
  ASSERT_NE(result, nullptr);

  const QString expected = u8("域名正常：" + standin::host_of_url(build::kExampleUrl));
  const QString first_caption = window.windowTitle();
  // Counted after the warm-up: the HTTP layer keeps its connection to the service (and its
  // wake-up pipe) from the first query on.
  int fds_before = -1;
  std::size_t rss_after_warm_up = 0;
  const QString answered_caption = first_caption + u8(":") + expected;
  int wrong_answers = 0;
  QString first_wrong;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    result->clear();
    window.setWindowTitle(first_caption);
    const bool ended = run_query(window);
    if (!ended || result->text() != expected || window.windowTitle() != answered_caption) {
      if (wrong_answers++ == 0) first_wrong = result->text() + u8(" / ") + window.windowTitle();
    }
    if (cycle == kWarmUpCycles) {
      fds_before = open_fd_count();
      rss_after_warm_up = resident_bytes();
    }
  }
  const std::size_t rss_at_end = resident_bytes();
  const int fds_after = open_fd_count();

  EXPECT_EQ(wrong_answers, 0) << "first wrong result / caption: " << first_wrong.toStdString();
  // No growth; the layer's kept connection may come and go between queries, so the count at the
  // end may also be lower.
  EXPECT_LE(fds_after, fds_before);
  std::cout << "resident after " << kWarmUpCycles << " cycles: " << rss_after_warm_up
            << " bytes, after " << kCycles << ": " << rss_at_end << " bytes; descriptors "
            << fds_before << " -> " << fds_after << "\n";
  if (!kSanitized) {
    ASSERT_GT(rss_after_warm_up, 0u);
    EXPECT_LT(rss_at_end, rss_after_warm_up + kAllowedGrowth) << "see the figures above";
  }
}

}  // namespace
}  // namespace safeurl::testing_support
