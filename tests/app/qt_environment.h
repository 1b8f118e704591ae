// One QApplication for a test binary, on Qt's offscreen platform, so the real widgets run
// without an X server. Include this header in exactly one source of the binary.
#pragma once

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <QApplication>

namespace safeurl::testing_support {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "safeurl_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace safeurl::testing_support
