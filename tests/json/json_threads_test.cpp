// One JsonObject, or an object and its copy, meeting two threads at once: the later call does
// nothing and gives its failure result, standard error says why, and nothing breaks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "safeurl/json/json_object.h"
#include "safeurl/platform/script/script_control.h"

namespace safeurl {
namespace {

// A read that holds the engine about 200 ms (the name is script source) and gives 7.
constexpr const char* kSlowRead =
    "x||(function(){var t=Date.now();while(Date.now()-t<200){}return 7})()";

class JsonThreadsTest : public testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { platform::script::register_component(); }
};

TEST_P(JsonThreadsTest, ASecondThreadAtOnceGetsTheFailureResult) {
  const bool through_copy = GetParam();
  JsonObject first;
  ASSERT_TRUE(first.parse(R"({"n":1})"));
  JsonObject copy = first.copy();
  JsonObject& second = through_copy ? copy : first;

  testing::internal::CaptureStderr();
  std::atomic<bool> done{false};
  double slow = 0;
  // The worker keeps the engine busy with slow reads until this thread has seen its refusals; a
  // read of its own that came second gives 0 and is tried again.
  std::thread worker([&] {
    while (!done) {
      if (const double got = first.get_number(kSlowRead); got != 0) slow = got;
    }
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool refused = false;
  while (!refused && std::chrono::steady_clock::now() < give_up) {
    refused = second.get_type() == JsonType::Other;
  }
  // Every kind of operation refuses alike while the other thread holds the engine.
  bool others_refused = false;
  while (!others_refused && std::chrono::steady_clock::now() < give_up) {
    TextArray names{"stale"};
    others_refused = second.stringify().empty() && second.keys(names) == 0 && names.count() == 0 &&
                     second.get_object("n").get_type() == JsonType::Other;
  }
  done = true;
  worker.join();
  const std::string said = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(refused);
  EXPECT_TRUE(others_refused);
  EXPECT_EQ(slow, 7);
  EXPECT_NE(said.find("used by two threads at once"), std::string::npos) << said;
  // One thread at a time is fine: after the worker, this thread's calls work on the same engine.
  EXPECT_EQ(second.get_number("n"), 1);
  second.set_number("n", 2);
  EXPECT_EQ(first.get_number("n"), 2);
}

INSTANTIATE_TEST_SUITE_P(Object, JsonThreadsTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& row) {
                           return row.param ? "AndItsCopy" : "Itself";
                         });

}  // namespace
}  // namespace safeurl
