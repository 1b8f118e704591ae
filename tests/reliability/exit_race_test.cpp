// main returning while other threads are inside send(): every process-wide state the HTTP
// layer's threads touch outlives them, so the process ends without a crash or a sanitizer
// report, run after run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "safeurl/tools/child_process.h"
#include "tests/support/raw_http.h"
#include "tests/support/raw_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_server.h"

namespace {

using safeurl::testing_support::certificates;
using safeurl::testing_support::Connection;
using safeurl::testing_support::RawServer;
using safeurl::testing_support::TlsServer;

TEST(ReliabilityExitRace, MainReturningWhileThreadsSendEndsCleanlyThirtyTimes) {
  // Answers come after a short pause, so that at exit some sends wait for a head, some read a
  // body and some are just starting.
  RawServer plain(
      [](Connection& c, const std::string&) {
        thread_local unsigned served = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(++served % 4));
        c.send(safeurl::testing_support::keep_alive_response("200 OK", "answer"));
      },
      /*concurrent=*/true);
  TlsServer tls(certificates().server_cert, certificates().server_key);
  for (int run = 0; run < 30; ++run) {
    standin::ChildProcess child({SAFEURL_EXIT_RACE_CHILD, std::to_string(plain.port()),
                                 std::to_string(tls.port()), certificates().ca_file});
    ASSERT_TRUE(child.started());
    const standin::ProcessResult result = child.wait(std::chrono::seconds(60));
    EXPECT_EQ(result.status, 0) << "run " << run << ":\n" << result.err;
    EXPECT_EQ(result.err, "") << "run " << run;
    if (HasFailure()) break;
  }
}

}  // namespace
