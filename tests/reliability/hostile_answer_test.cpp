// The tool against a hostile service on loopback: endless or poisoned bodies, a huge header,
// redirects, silence, resets and deep nesting. Whatever arrives, the window shows only what the
// query's rules make of it (usually nothing changes), the process stays small, and the next
// query against a well-behaved server works. The query runs on its worker thread, as in the
// tool.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "safeurl/app/main_window.h"
#include "safeurl/http/web_request.h"
#include "safeurl/platform/wininet/wininet.h"
#include "tests/support/hostile_server.h"
#include "tests/support/process_resources.h"
#include "tests/support/qt_offscreen.h"
#include "tests/support/qt_utf8.h"
#include "tests/support/run_query.h"

namespace safeurl::testing_support {
namespace {

namespace wi = platform::wininet;

std::string shown(const QString& s) { return s.toStdString(); }

// A literal with its zero bytes kept.
template <std::size_t N>
std::string with_zeros(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

constexpr std::size_t kBodyBound = std::size_t{1} << 20;
// What one query may add to the peak resident size with the body bound above: the bound itself
// a few times over (buffer, conversion, script engine), far below what the endless senders push.
constexpr std::size_t kPeakGrowthBound = std::size_t{24} << 20;

// Sends `head`, then `piece` over and over until the client gives up or the server's cap.
HostileServer::Behaviour endless(std::string head, std::string piece) {
  return [head = std::move(head), piece = std::move(piece)](Connection& c) {
    if (!c.send(head)) return;
    for (std::size_t sent = 0; sent < HostileServer::kMaxSendBytes; sent += piece.size()) {
      if (!c.send(piece)) return;
    }
  };
}

HostileServer::Behaviour answer(std::string response) {
  return [response = std::move(response)](Connection& c) { c.send(response); };
}

std::string json_ok(std::string_view body) {
  return http_response("200 OK", body, "Content-Type: application/json; charset=utf-8\r\n");
}

// The layer's limits lowered so that the hostile cases end quickly; restored afterwards and
// for each query against the good server.
class ReliabilityHostileAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = wi::settings();
    lower_limits();
  }
  void TearDown() override { restore_limits(); }

  void lower_limits() {
    wi::update_settings([&](wi::Settings& s) { s.max_body_bytes = kBodyBound; });
    wi::update_settings([](wi::Settings& s) { s.receive_timeout_ms = 300; });
  }
  void restore_limits() {
    wi::update_settings([this](wi::Settings& s) { s = saved_; });
  }

  wi::Settings saved_;
};

struct HostileCase {
  const char* what;
  HostileServer::Behaviour behaviour;
  std::optional<std::string> shown;  // the message shown (UTF-8); nullopt: nothing changes
};

TEST_F(ReliabilityHostileAnswerTest, WindowShowsOnlyWhatTheRulesGiveAndRecovers) {
  const std::string deep_open(100000, '[');
  const std::string deep_balanced = deep_open + std::string(100000, ']');
  const std::string endless_ok_head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n\r\n";
  const HostileCase cases[] = {
      {"endless body without a length",
       endless(endless_ok_head + "{\"msg\":\"", std::string(65536, 'a')), std::nullopt},
      {"endless padding after a complete answer",
       endless(endless_ok_head + R"({"msg":"partial"})", std::string(65536, ' ')), std::nullopt},
      {"endless chunked body",
       endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
               "10000\r\n" + std::string(65536, ' ') + "\r\n"),
       std::nullopt},
      {"a length of 1 TiB announced",
       endless("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n"
               R"({"msg":"big"})",
               std::string(65536, ' ')),
       std::nullopt},
      {"invalid UTF-8 and a zero byte after the answer",
       answer(json_ok(with_zeros("{\"msg\":\"a\xff\xfe\xc0\xaf"
                                 "b\"}\0{\"msg\":\"after\"}"))),
       "a????b"},
      {"characters GBK cannot hold",
       answer(json_ok("{\"msg\":\"ok \xf0\x9f\x98\x80 \xe2\x82\xac\"}")), "ok ? \xe2\x82\xac"},
      {"a zero byte inside the answer", answer(json_ok(with_zeros("{\"msg\":\"x\0y\"}"))),
       std::nullopt},
      {"a 1 MiB header line",
       answer(http_response("200 OK", R"({"msg":"behind a huge header"})",
                            "X-Filler: " + std::string(std::size_t{1} << 20, 'x') + "\r\n")),
       std::nullopt},
      {"a redirect to itself",
       answer(http_response("302 Found", "moved", "Location: /safeurl/api/\r\n")), std::nullopt},
      {"a redirect to itself with a JSON body",
       answer(http_response("302 Found", R"({"msg":"moved"})", "Location: /safeurl/api/\r\n")),
       "moved"},
      {"accepts and never answers", [](Connection& c) { c.wait_for_peer_close(); }, std::nullopt},
      {"stalls in the middle of the body",
       [](Connection& c) {
         if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"msg\":\"st")) {
           c.wait_for_peer_close();
         }
       },
       std::nullopt},
      {"resets in the middle of the body",
       [](Connection& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n{\"msg\":\"cut of");
         c.reset();
       },
       std::nullopt},
      {"resets before answering", [](Connection& c) { c.reset(); }, std::nullopt},
      {"100,000 unclosed brackets", answer(json_ok(deep_open)), std::nullopt},
      {"100,000 nested arrays beside the message",
       answer(json_ok(R"({"msg":"deep","x":)" + deep_balanced + "}")), std::nullopt},
  };

  // The HTTP layer keeps one connection per origin (and its wake-up pipe): count with one kept
  // connection, to a server that has gone, like every case's after its own.
  const auto one_good_query = [] {
    HostileServer server(answer(json_ok(R"({"msg":"ok"})")));
    CheckOptions options;
    options.service_url = server.url();
    MainWindow window(options, check_safe_url);
    return run_query(window);
  };
  ASSERT_TRUE(one_good_query());
  const int fds_before = open_fd_count();
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    HostileServer server(c.behaviour);
    ASSERT_TRUE(server.ok());
    CheckOptions options;
    options.service_url = server.url();
    options.max_answer_bytes = kBodyBound;
    MainWindow window(options, check_safe_url);
    auto* result = window.findChild<QLineEdit*>(u8("编辑框_result"));
    ASSERT_NE(result, nullptr);
    const QString earlier_caption = window.windowTitle() + u8(":earlier");
    window.setWindowTitle(earlier_caption);
    result->setText(u8("earlier"));

    const bool peak_measured = !kSanitized && reset_peak_resident();
    const std::size_t resident_before = resident_bytes();
    ASSERT_TRUE(run_query(window));
    if (peak_measured) {
      EXPECT_LT(peak_resident_bytes(), resident_before + kPeakGrowthBound);
    }
    // One request, not repeated and no redirect followed.
    EXPECT_EQ(server.requests(), 1);
    std::string caption = shown(earlier_caption);
    if (c.shown) {
      caption += ":" + *c.shown;
      EXPECT_EQ(shown(result->text()), *c.shown);
    } else {
      EXPECT_EQ(shown(result->text()), "earlier");
    }
    EXPECT_EQ(shown(window.windowTitle()), caption);

    // The next query, with the layer's usual limits, gets the good answer.
    const std::string before_good = shown(window.windowTitle());
    server.good(R"({"code":0,"msg":"域名正常"})");
    restore_limits();
    ASSERT_TRUE(run_query(window));
    lower_limits();
    EXPECT_EQ(shown(result->text()), "域名正常");
    EXPECT_EQ(shown(window.windowTitle()), before_good + ":域名正常");
  }
  // A new connection drops the kept ones whose servers have gone, at most once a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(one_good_query());
  EXPECT_EQ(open_fd_count(), fds_before);
}

// An answer whose first header line starts with a blank, after the process has run an earlier
// exchange: libcurl folds such a line onto the header stored before it, which on a handle that
// ran a transfer is the freed last header of that transfer. Each exchange is on its own handle,
// so the answer after a good one ends as it does alone, through the query and through the
// window's second press, and the query after it is answered again.
TEST_F(ReliabilityHostileAnswerTest, ABlankFirstHeaderLineAfterAnEarlierAnswerIsOnlyUnreadable) {
  std::atomic<int> served{0};
  HostileServer server([&served](Connection& c) {
    if (served.fetch_add(1) % 2 == 0) {
      c.send(json_ok(R"({"msg":"ok"})"));
    } else {
      c.send("HTTP/1.1 200 OK\r\n :x\r\nContent-Length: 2\r\n\r\nok");
    }
  });
  ASSERT_TRUE(server.ok());
  CheckOptions options;
  options.service_url = server.url();
  const CheckInput input{"demo", "demo123", "http://www.example.com/"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const CheckResult good = check_safe_url(input, options);
    EXPECT_EQ(good.failure, CheckFailure::kNone);
    EXPECT_EQ(good.msg.str(), "ok");
    const CheckResult hostile = check_safe_url(input, options);
    EXPECT_EQ(hostile.failure, CheckFailure::kUnreadable) << static_cast<int>(hostile.web_error);
  }

  MainWindow window(options, check_safe_url);
  auto* result = window.findChild<QLineEdit*>(u8("编辑框_result"));
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(run_query(window));
  EXPECT_EQ(shown(result->text()), "ok");
  const std::string after_good = shown(window.windowTitle());
  ASSERT_TRUE(run_query(window));
  EXPECT_EQ(shown(result->text()), "ok");
  EXPECT_EQ(shown(window.windowTitle()), after_good);
  ASSERT_TRUE(run_query(window));
  EXPECT_EQ(served.load(), 7);
}

// The size bound ends an endless body as a failure: web_request gives the empty Bytes, not the
// part that fit under the bound.
TEST_F(ReliabilityHostileAnswerTest, EndlessBodyGivesTheEmptyBytes) {
  HostileServer server(endless("HTTP/1.1 200 OK\r\n\r\n", std::string(65536, 'z')));
  ASSERT_TRUE(server.ok());
  const bool peak_measured = !kSanitized && reset_peak_resident();
  const std::size_t resident_before = resident_bytes();
  const Bytes body = web_request(server.url(), kPost, "x=1");
  if (peak_measured) {
    EXPECT_LT(peak_resident_bytes(), resident_before + kPeakGrowthBound);
  }
  EXPECT_TRUE(body.empty()) << body.size() << " bytes came back";
}

// Followed, a redirect loop ends after a bounded number of hops with the empty Bytes.
TEST_F(ReliabilityHostileAnswerTest, FollowedRedirectLoopEnds) {
  HostileServer server(answer(http_response("302 Found", "again", "Location: /safeurl/api/\r\n")));
  ASSERT_TRUE(server.ok());
  const Bytes body = web_request(server.url(), kGet);
  EXPECT_TRUE(body.empty()) << body.view();
  EXPECT_GT(server.requests(), 1);
  EXPECT_LE(server.requests(), 20);
}

}  // namespace
}  // namespace safeurl::testing_support
