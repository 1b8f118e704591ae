// The example program, built outside the build against the staged install (with find_package,
// and with pkg-config alone), run against the stand-in service on loopback.
#include <gtest/gtest.h>

#include <string>

#include "safeurl/settings/build_settings.h"
#include "safeurl/tools/child_process.h"
#include "safeurl/tools/service_process.h"

namespace {

using standin::ChildProcess;
using standin::ProcessResult;

class ExampleTest : public ::testing::TestWithParam<const char*> {
 protected:
  ProcessResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {GetParam()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv);
    EXPECT_TRUE(child.started());
    return child.wait();
  }
};

TEST_P(ExampleTest, FetchesConvertsAndReadsAMember) {
  standin::ServiceProcess service(SAFEURL_SERVICE_EXECUTABLE);
  ASSERT_TRUE(service.ok());
  const std::string form = std::string("username=") + safeurl::build::kDemoUser +
                           "&password=" + safeurl::build::kDemoPassword +
                           "&url=http%3A%2F%2Fwww.example.com%2F";
  const ProcessResult msg = run({service.api_url(), "msg", form});
  EXPECT_EQ(msg.status, 0) << msg.err;
  EXPECT_EQ(msg.out, "域名正常：www.example.com\n");
  const ProcessResult code = run({service.api_url(), "code", form});
  EXPECT_EQ(code.out, "0\n");

  // A GET is refused by the service with a JSON answer of its own.
  const ProcessResult get = run({service.api_url(), "code"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "405\n");

  const ProcessResult refused = run({"http://127.0.0.1:1/", "msg"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err, "");
}

INSTANTIATE_TEST_SUITE_P(BuiltBy, ExampleTest,
                         ::testing::Values(SAFEURL_EXAMPLE_CMAKE, SAFEURL_EXAMPLE_PKGCONFIG),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.index == 0 ? "FindPackage" : "PkgConfig");
                         });

}  // namespace
