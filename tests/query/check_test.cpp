// check_safe_url against loopback servers: what each way of ending gives, what is sent, the
// bounds (deadline, answer cap, memory), cancellation, and HTTPS with a CA made at test time.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/wininet/wininet.h"
#include "safeurl/query/check.h"
#include "tests/platform/wininet/settings_guard.h"
#include "tests/support/hostile_server.h"
#include "tests/support/httplib_server.h"
#include "tests/support/process_resources.h"
#include "tests/support/test_certificates.h"

namespace safeurl {
namespace {

using testing_support::Connection;
using testing_support::HostileServer;
using testing_support::http_response;
using testing_support::LoopbackServer;
using testing_support::TlsFiles;

using namespace std::chrono_literals;

HostileServer::Behaviour answer(std::string response) {
  return [response = std::move(response)](Connection& c) { c.send(response); };
}

std::string json_response(std::string_view status, std::string_view body) {
  return http_response(status, body, "Content-Type: application/json; charset=utf-8\r\n");
}

CheckOptions options_for(const HostileServer& server) {
  CheckOptions options;
  options.service_url = server.url();
  return options;
}

const CheckInput kDemo{"demo", "demo123", "http://www.example.com/"};

struct EndCase {
  const char* what;
  HostileServer::Behaviour behaviour;
  CheckFailure failure;
  int http_status;        // as the result reports it
  const char* msg;        // GBK; shown only by kNone and kNoMsg
  bool small_cap = true;  // the table's cap of 4096 bytes; false: the query's own, 1 MiB
};

TEST(CheckSafeUrlTest, EachWayOfEndingHasItsReason) {
  const std::size_t cap = 4096;
  const std::string at_cap = R"({"msg":")" + std::string(cap - 10, 'a') + R"("})";
  const std::string over_cap = at_cap + " ";
  const std::size_t own_cap = std::size_t{1} << 20;
  const std::string at_own_cap = R"({"msg":")" + std::string(own_cap - 10, 'a') + R"("})";
  const EndCase cases[] = {
      {"an answer", answer(json_response("200 OK", R"({"code":0,"msg":"中文"})")),
       CheckFailure::kNone, 200, "\xd6\xd0\xce\xc4"},
      {"a JSON answer with an error status",
       answer(json_response("500 Internal Server Error", R"({"msg":"busy"})")), CheckFailure::kNone,
       500, "busy"},
      {"a number", answer(json_response("200 OK", R"({"msg":2.5})")), CheckFailure::kNone, 200,
       "2.5"},
      {"an empty message", answer(json_response("200 OK", R"({"msg":""})")), CheckFailure::kNone,
       200, ""},
      {"no msg", answer(json_response("200 OK", R"({"code":1})")), CheckFailure::kNoMsg, 200, ""},
      {"msg null", answer(json_response("200 OK", R"({"msg":null})")), CheckFailure::kNoMsg, 200,
       ""},
      {"a JSON array", answer(json_response("200 OK", "[1,2]")), CheckFailure::kNoMsg, 200, ""},
      {"JSON null", answer(json_response("200 OK", " null\n")), CheckFailure::kNullAnswer, 200, ""},
      {"not JSON", answer(json_response("200 OK", "<html>busy</html>")), CheckFailure::kUnreadable,
       200, ""},
      {"an empty body", answer(json_response("200 OK", "")), CheckFailure::kUnreadable, 200, ""},
      {"HTTP 500 without JSON",
       answer(http_response("500 Internal Server Error", "<html>oops</html>")),
       CheckFailure::kHttpStatus, 500, ""},
      {"the request taken, the connection closed without an answer",
       [](Connection& c) { c.finish(); }, CheckFailure::kNoAnswer, 0, ""},
      {"only 100 Continue, then closed", answer("HTTP/1.1 100 Continue\r\n\r\n"),
       CheckFailure::kNoAnswer, 0, ""},
      {"a redirect, not followed",
       answer(http_response("302 Found", "moved", "Location: /safeurl/api/elsewhere\r\n")),
       CheckFailure::kRedirected, 302, ""},
      {"an answer of exactly the cap", answer(json_response("200 OK", at_cap)), CheckFailure::kNone,
       200, nullptr},
      {"an answer one byte over the cap", answer(json_response("200 OK", over_cap)),
       CheckFailure::kTooLarge, 200, ""},
      {"an answer over the cap without a length",
       answer("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + over_cap), CheckFailure::kTooLarge,
       200, ""},
      {"an answer of exactly the query's own cap", answer(json_response("200 OK", at_own_cap)),
       CheckFailure::kNone, 200, nullptr, false},
      {"an answer one byte over the query's own cap",
       answer(json_response("200 OK", at_own_cap + " ")), CheckFailure::kTooLarge, 200, "", false},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    HostileServer server(c.behaviour);
    ASSERT_TRUE(server.ok());
    CheckOptions options = options_for(server);
    if (c.small_cap) options.max_answer_bytes = cap;
    const CheckResult result = check_safe_url(kDemo, options);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.http_status, c.http_status);
    EXPECT_EQ(result.shows_answer(),
              c.failure == CheckFailure::kNone || c.failure == CheckFailure::kNoMsg);
    if (c.msg != nullptr) {
      EXPECT_EQ(result.msg.str(), c.msg);
    }
    // One request, and a redirect's target never asked for.
    EXPECT_EQ(server.requests(), 1);
  }
}

TEST(CheckSafeUrlTest, ARefusedPortCannotConnect) {
  int port = 0;
  {
    HostileServer gone(answer(""));
    port = std::stoi(gone.url("").substr(std::string("http://127.0.0.1:").size()));
  }
  CheckOptions options;
  options.service_url = "http://127.0.0.1:" + std::to_string(port) + "/safeurl/api/";
  const CheckResult result = check_safe_url(kDemo, options);
  EXPECT_EQ(result.failure, CheckFailure::kCannotConnect);
  EXPECT_EQ(result.web_error, WebError::kCannotConnect);
  EXPECT_EQ(result.http_status, 0);
}

// A service URL that no request can be opened for (its port is out of range) fails as such.
TEST(CheckSafeUrlTest, AServiceUrlThatCannotBeOpenedFails) {
  CheckOptions options;
  options.service_url = "http://127.0.0.1:70000/safeurl/api/";
  const CheckResult result = check_safe_url(kDemo, options);
  EXPECT_EQ(result.failure, CheckFailure::kFailed);
  EXPECT_EQ(result.http_status, 0);
}

// A server that never answers and one that sends a byte now and then both end at the overall
// deadline: the drip keeps every receive time-out from firing.
TEST(CheckSafeUrlTest, HungAndDrippingServersEndAtTheDeadline) {
  const std::pair<const char*, HostileServer::Behaviour> cases[] = {
      {"accepts and never answers", [](Connection& c) { c.wait_for_peer_close(); }},
      {"drips the body",
       [](Connection& c) {
         if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"msg\":\"")) {
           c.drip(std::string(1000, 'a'), 50ms);
         }
       }},
      {"drips the head",
       [](Connection& c) { c.drip("HTTP/1.1 200 OK\r\nX-A: " + std::string(1000, 'a'), 50ms); }},
  };
  for (const auto& [what, behaviour] : cases) {
    SCOPED_TRACE(what);
    HostileServer server(behaviour);
    ASSERT_TRUE(server.ok());
    CheckOptions options = options_for(server);
    options.total_timeout_ms = 600;
    const CheckResult result = check_safe_url(kDemo, options);
    EXPECT_EQ(result.failure, CheckFailure::kTimedOut);
    EXPECT_EQ(result.web_error, WebError::kTimedOut);
  }
}

TEST(CheckSafeUrlTest, AStopRequestEndsTheExchangeAsCancelled) {
  HostileServer server([](Connection& c) { c.wait_for_peer_close(); });
  ASSERT_TRUE(server.ok());
  std::stop_source stop;
  auto running = std::async(std::launch::async, [&] {
    return check_safe_url(kDemo, options_for(server), stop.get_token());
  });
  while (server.requests() == 0) std::this_thread::sleep_for(1ms);
  stop.request_stop();
  // Not honoured, the check would end only when the server gives up on the peer, with another
  // reason.
  EXPECT_EQ(running.get().failure, CheckFailure::kCancelled);
}

TEST(CheckSafeUrlTest, InputsGoAsGbkAndOneThatGbkCannotHoldSendsNothing) {
  LoopbackServer server;
  server.answer_json(R"({"msg":"ok"})");
  const CheckResult sent =
      check_safe_url({"用户 a", "p&=€", "http://例子.example/?a=1&b"}, {server.url()});
  EXPECT_EQ(sent.failure, CheckFailure::kNone);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body,
            "username=%D3%C3%BB%A7+a&password=p%26%3D%80"
            "&url=http%3A%2F%2F%C0%FD%D7%D3.example%2F%3Fa%3D1%26b");

  const struct {
    CheckInput input;
    CheckInputField box;  // the first box that cannot be sent
  } refused[] = {
      {{"\xed\x95\x9c", "p", "http://a/"}, CheckInputField::kUser},           // a Hangul syllable
      {{"u", "p\xf0\x9f\x98\x80", "http://a/"}, CheckInputField::kPassword},  // an emoji
      {{"u", "p", "http://a/\xe2\x82"}, CheckInputField::kUrl},               // cut UTF-8
      {{"u", "p", std::string("http://a/\0b", 11)}, CheckInputField::kUrl},   // a zero byte
      {{"u", "p", "http://\xff/"}, CheckInputField::kUrl},                    // not UTF-8
      {{"\xff", "\xff", "\xff"}, CheckInputField::kUser},                     // all three
  };
  for (const auto& [input, box] : refused) {
    const CheckResult result = check_safe_url(input, {server.url()});
    EXPECT_EQ(result.failure, CheckFailure::kUnsendable)
        << input.user << input.password << input.url;
    EXPECT_EQ(result.unsendable, box) << input.user << input.password << input.url;
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

// A host GBK cannot hold goes in its IDNA form, the rest of the URL as typed; a host GBK holds
// goes as GBK, as above, and so does one whose URL still holds what GBK cannot.
TEST(CheckSafeUrlTest, AHostGbkCannotHoldGoesInItsIdnaForm) {
  LoopbackServer server;
  server.answer_json(R"({"msg":"ok"})");
  const struct {
    const char* url;   // UTF-8, as typed
    const char* sent;  // the form's url value; nullptr: nothing is sent
  } cases[] = {
      {"http://ไทย.blocked.example/", "http%3A%2F%2Fxn--o3cw4h.blocked.example%2F"},
      {"https://مثال.Example:8443/a?b#c", "https%3A%2F%2Fxn--mgbh0fb.example%3A8443%2Fa%3Fb%23c"},
      {"http://😀.example/", "http%3A%2F%2Fxn--e28h.example%2F"},
      {"straße.example/路径", "xn--strae-oqa.example%2F%C2%B7%BE%B6"},
      {"http://u:p@例子.ไทย.example/", "http%3A%2F%2Fu%3Ap%40xn--fsqu00a.xn--o3cw4h.example%2F"},
      {"http://ไทย.example/ไทย", nullptr},   // the path is no host: GBK still cannot hold it
      {"http://a.example/ไทย", nullptr},     // an ASCII host
      {"http://xn--ไทย.example/", nullptr},  // a label IDNA refuses
  };
  std::size_t sent = 0;
  for (const auto& [url, form_value] : cases) {
    const CheckResult result = check_safe_url({"u", "p", url}, {server.url()});
    if (!form_value) {
      EXPECT_EQ(result.failure, CheckFailure::kUnsendable) << url;
      EXPECT_EQ(result.unsendable, CheckInputField::kUrl) << url;
      continue;
    }
    EXPECT_EQ(result.failure, CheckFailure::kNone) << url;
    ASSERT_EQ(server.requests().size(), ++sent) << url;
    EXPECT_EQ(server.requests().back().body, std::string("username=u&password=p&url=") + form_value)
        << url;
  }
}

// The self-signed certificate is refused before anything is sent; one from the CA the layer is
// told to trust is taken.
TEST(CheckSafeUrlTest, HttpsVerifiesTheServiceCertificate) {
  const wininet_test::SettingsGuard restore;
  const testing_support::TestCertificates& files = testing_support::certificates();
  platform::wininet::update_settings(
      [&](platform::wininet::Settings& s) { s.ca_file = files.ca_file; });
  LoopbackServer self_signed(TlsFiles{files.self_signed_cert, files.self_signed_key});
  self_signed.answer_json(R"({"msg":"ok"})");
  const CheckResult rejected = check_safe_url(kDemo, {self_signed.url()});
  EXPECT_EQ(rejected.failure, CheckFailure::kTlsRejected);
  EXPECT_EQ(rejected.web_error, WebError::kTlsRejected);
  EXPECT_TRUE(self_signed.requests().empty());

  LoopbackServer trusted(TlsFiles{files.server_cert, files.server_key});
  trusted.answer_json(R"({"msg":"ok"})");
  const CheckResult taken = check_safe_url(kDemo, {trusted.url()});
  EXPECT_EQ(taken.failure, CheckFailure::kNone);
  EXPECT_EQ(taken.msg.str(), "ok");
}

// A script engine that cannot be made for the answer is want of memory, whatever the status:
// the answer was not read, so it is neither unreadable nor an error status.
TEST(CheckSafeUrlTest, AnEngineThatCannotBeMadeIsOutOfMemory) {
  const struct {
    const char* what;
    std::string response;
  } cases[] = {
      {"a JSON answer", json_response("200 OK", R"({"code":0,"msg":"ok"})")},
      {"an error status without JSON", http_response("500 Internal Server Error", "oops")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostileServer server(answer(c.response));
    ASSERT_TRUE(server.ok());
    const std::size_t old_limit = platform::script::memory_limit();
    platform::script::set_memory_limit(1);
    const CheckResult result = check_safe_url(kDemo, options_for(server));
    platform::script::set_memory_limit(old_limit);
    EXPECT_EQ(result.failure, CheckFailure::kOutOfMemory);
    EXPECT_EQ(server.requests(), 1);
  }
}

// An answer just under the cap of characters that need no escape in a script string (DEL among
// them) costs a small multiple of its size, not six bytes per character for an escape.
TEST(CheckSafeUrlTest, AnAnswerUnderTheCapStaysWithinASmallMultipleOfIt) {
  if (testing_support::kSanitized) GTEST_SKIP() << "resident memory says little under ASan";
  const std::size_t cap = std::size_t{1} << 20;
  const std::string body = R"({"msg":")" + std::string(cap - 10, '\x7f') + R"("})";
  HostileServer server(answer(json_response("200 OK", body)));
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(testing_support::reset_peak_resident());
  const std::size_t before = testing_support::resident_bytes();
  const CheckResult result = check_safe_url(kDemo, options_for(server));
  const std::size_t growth = testing_support::peak_resident_bytes() - before;
  EXPECT_EQ(result.failure, CheckFailure::kNone);
  EXPECT_EQ(result.msg.size(), static_cast<int>(cap - 10));
  // About 5 times today (the body and its conversion, the script text, the engine's copies);
  // each character escaped as six bytes made it over 50.
  EXPECT_LT(growth, 24 * cap) << growth << " bytes";
}

}  // namespace
}  // namespace safeurl
