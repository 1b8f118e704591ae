// The tool's check loaded from the check module: it runs the real check (registering the
// components it needs itself, which this binary never does), and a folder without the module
// gives a failed check and sends nothing.
#include <gtest/gtest.h>

#include "check_loader.h"
#include "tests/support/httplib_server.h"

namespace safeurl {
namespace {

const CheckInput kDemo{"demo", "demo123", "http://www.example.com/"};

TEST(CheckLoaderTest, TheModuleRunsTheCheck) {
  testing_support::LoopbackServer server;
  server.answer_json(R"({"msg":"ok"})");
  const CheckFunction check = check_from_module(SAFEURL_CHECK_MODULE_DIR);
  for (int i = 0; i < 2; ++i) {
    const CheckResult result = check(kDemo, CheckOptions{server.url()}, {});
    EXPECT_EQ(result.failure, CheckFailure::kNone);
    EXPECT_EQ(result.msg.str(), "ok");
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(CheckLoaderTest, AFolderWithoutTheModuleFailsTheCheck) {
  testing_support::LoopbackServer server;
  server.answer_json(R"({"msg":"ok"})");
  const CheckResult result =
      check_from_module("/nonexistent")(kDemo, CheckOptions{server.url()}, {});
  EXPECT_EQ(result.failure, CheckFailure::kFailed);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace safeurl
