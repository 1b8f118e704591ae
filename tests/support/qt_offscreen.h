// One QApplication for a test binary on Qt's offscreen platform, so the real window runs without
// a display; the stream and script components the query creates by name are registered once for
// the whole binary. Include in exactly one source of the binary.
#pragma once

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <QApplication>

#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"

namespace safeurl::testing_support {

class OffscreenQt : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "safeurl_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    platform::stream::register_component();
    platform::script::register_component();
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const offscreen_qt =
    ::testing::AddGlobalTestEnvironment(new OffscreenQt);

}  // namespace safeurl::testing_support
