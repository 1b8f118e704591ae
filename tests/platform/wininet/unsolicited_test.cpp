// A kept connection that received bytes nobody asked for is never reused: a server that sends
// something after its answer (a second response, a body after a HEAD answer) cannot shift one
// caller's answer onto the next caller, whichever thread that caller is on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "exchange.h"
#include "servers.h"

namespace {

using namespace platform::wininet;
using namespace wininet_test;
using namespace std::chrono_literals;

std::string private_answer(const std::string& caller) { return "private answer for " + caller; }

// Waits until `count` reaches `at_least`, for a few seconds at most.
bool wait_until(const std::atomic<int>& count, int at_least) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (count.load() < at_least) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WininetUnsolicited, EachCallerGetsItsOwnAnswerAfterAServerSentMoreThanAsked) {
  struct Row {
    const char* name;
    const char* verb;
    // What the server sends for `caller`: the answer, then, 20 ms later, the bytes nobody asked
    // for.
    std::string (*answer)(const std::string& caller);
    std::string (*leftover)(const std::string& caller);
  };
  const Row rows[] = {
      {"a second response after the answer", "GET",
       [](const std::string& caller) { return response(200, private_answer(caller)); },
       [](const std::string& caller) { return response(200, private_answer(caller)); }},
      {"a body arriving after a HEAD answer", "HEAD",
       [](const std::string& caller) {
         const std::string body = private_answer(caller);
         return "HTTP/1.1 200 Status\r\nX-Answer: " + body +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
       },
       [](const std::string& caller) { return private_answer(caller); }},
  };
  const std::vector<std::string> callers = {"ALICE", "BOB", "CAROL", "DAVE"};
  for (const Row& row : rows) {
    std::atomic<int> leftovers_sent{0};
    RawServer server(
        [&row, &leftovers_sent](Connection& c, const std::string& request) {
          const std::string caller = target_of(request).substr(1);
          c.send(row.answer(caller));
          std::this_thread::sleep_for(20ms);
          c.send(row.leftover(caller));
          ++leftovers_sent;
        },
        /*concurrent=*/true);

    // The callers take turns, each on its own thread, each after the server sent its leftover
    // to the caller before.
    std::atomic<int> turn{0};
    std::vector<Exchange> results(callers.size());
    {
      std::vector<std::jthread> threads;
      for (std::size_t i = 0; i < callers.size(); ++i) {
        threads.emplace_back([&, i] {
          const int me = static_cast<int>(i);
          if (!wait_until(turn, me) || !wait_until(leftovers_sent, me)) return;
          // Loopback hands the sent bytes over at once, or on a busy machine a moment later.
          std::this_thread::sleep_for(20ms);
          Call call;
          call.port = server.port();
          call.verb = row.verb;
          call.object = "/" + callers[i];
          results[i] = exchange(call);
          ++turn;
        });
      }
    }
    for (std::size_t i = 0; i < callers.size(); ++i) {
      const Exchange& result = results[i];
      ASSERT_TRUE(result.sent) << row.name << ", " << callers[i] << ": " << result.send_error;
      if (std::string(row.verb) == "HEAD") {
        EXPECT_NE(result.raw_headers.find("X-Answer: " + private_answer(callers[i]) + "\r\n"),
                  std::string::npos)
            << row.name << ", " << callers[i] << ":\n"
            << result.raw_headers;
      } else {
        EXPECT_EQ(result.body, private_answer(callers[i])) << row.name << ", " << callers[i];
      }
    }
    EXPECT_EQ(server.requests().size(), callers.size()) << row.name;
  }
}

}  // namespace
