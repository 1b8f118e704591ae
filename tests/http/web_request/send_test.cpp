// send(): each way an exchange ends, against loopback servers, with the bounds and the cancel a
// Request carries.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "safeurl/http/request.h"
#include "safeurl/platform/wininet/wininet.h"
#include "tests/platform/wininet/servers.h"
#include "tests/platform/wininet/settings_guard.h"

namespace safeurl {
namespace {

using namespace std::chrono_literals;
using wininet_test::Connection;
using wininet_test::RawServer;

std::string url_of(const RawServer& server, const std::string& path = "/") {
  return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

// Answers with a head announcing 1000 bytes, then one byte every 50 ms.
void drip(Connection& c, const std::string&) {
  if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")) return;
  for (int i = 0; i < 1000 && !c.stopping(); ++i) {
    if (!c.send("x")) return;
    std::this_thread::sleep_for(50ms);
  }
}

void hang(Connection& c, const std::string&) { c.wait_for_peer_close(); }

TEST(Send, SuccessCarriesStatusReasonHeadBodyAndTheBlockAsSent) {
  RawServer server([](Connection& c, const std::string&) {
    c.send("HTTP/1.1 201 Made It\r\nSet-Cookie: s=1; path=/\r\nContent-Length: 4\r\n\r\nbody");
  });
  Request r;
  r.url = url_of(server, "/p?q=1#frag");
  r.method = kPost;
  r.body = Bytes::of("a=1");
  r.headers = "x-a: 1";
  const Response res = send(r);
  ASSERT_TRUE(res.ok()) << error_text(res.error);
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.reason.str(), "Made It");
  EXPECT_EQ(res.raw_headers.str(),
            "HTTP/1.1 201 Made It\r\nSet-Cookie: s=1; path=/\r\nContent-Length: 4\r\n");
  EXPECT_EQ(res.body.view(), "body");
  EXPECT_EQ(res.cookies.str(), "s=1");
  EXPECT_EQ(res.final_url.str(), url_of(server, "/p?q=1"));
  EXPECT_EQ(res.headers_sent.str(), "X-A: 1\r\nAccept: */*\r\nReferer: " + r.url.str() +
                                        "\r\nAccept-Language: zh-cn\r\n"
                                        "Content-Type: application/x-www-form-urlencoded");
  EXPECT_EQ(wininet_test::body_of(server.last_request()), "a=1");
}

TEST(Send, FinalUrlIsWhereTheLastRedirectLed) {
  RawServer server([](Connection& c, const std::string& request) {
    c.send(request.starts_with("GET /first ")
               ? wininet_test::response(302, "", "Location: /second?x=1#f\r\n")
               : wininet_test::response(200, "here"));
  });
  Request r;
  r.url = url_of(server, "/first");
  const Response res = send(r);
  ASSERT_TRUE(res.ok()) << error_text(res.error);
  EXPECT_EQ(res.body.view(), "here");
  EXPECT_EQ(res.final_url.str(), url_of(server, "/second?x=1"));
}

TEST(Send, AnErrorStatusIsACompleteResponse) {
  RawServer server(
      [](Connection& c, const std::string&) { c.send(wininet_test::response(500, "it broke")); });
  Request r;
  r.url = url_of(server);
  const Response res = send(r);
  EXPECT_TRUE(res.ok());
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body.view(), "it broke");
}

struct ErrorCase {
  const char* name;
  WebError error;
  // Sets up the request; may start a server that lives as long as the returned holder.
  std::function<std::shared_ptr<void>(Request&)> arrange;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

std::shared_ptr<void> serve(Request& r, RawServer::Handler handler, const std::string& path = "/") {
  auto server = std::make_shared<RawServer>(std::move(handler));
  r.url = url_of(*server, path);
  return server;
}

const ErrorCase kErrorCases[] = {
    {"RefusedPort", WebError::kCannotConnect,
     [](Request& r) {
       r.url = "http://127.0.0.1:" + std::to_string(wininet_test::closed_port()) + "/";
       return std::shared_ptr<void>();
     }},
    {"InvalidName", WebError::kNameNotResolved,
     [](Request& r) {
       r.url = "http://nowhere.invalid/";
       return std::shared_ptr<void>();
     }},
    {"PortOutOfRange", WebError::kCannotOpen,
     [](Request& r) {
       r.url = "http://127.0.0.1:70000/";
       return std::shared_ptr<void>();
     }},
    {"NoAnswer", WebError::kTimedOut,
     [](Request& r) {
       r.receive_timeout_ms = 200;
       return serve(r, hang);
     }},
    {"ConnectionNeverCompletes", WebError::kTimedOut,
     [](Request& r) {
       auto listener = std::make_shared<wininet_test::FullListener>();
       r.url = "http://127.0.0.1:" + std::to_string(listener->port()) + "/";
       r.connect_timeout_ms = 200;
       return listener;
     }},
    {"ByteDripPastTheTotalDeadline", WebError::kTimedOut,
     [](Request& r) {
       r.total_timeout_ms = 300;  // the 30 s receive time-out restarts with every byte
       return serve(r, drip);
     }},
    {"RedirectLoop", WebError::kTooManyRedirects,
     [](Request& r) {
       return serve(r, [](Connection& c, const std::string&) {
         c.send(wininet_test::response(302, "", "Location: /loop\r\n"));
       });
     }},
    {"MalformedHead", WebError::kInvalidResponse,
     [](Request& r) {
       return serve(r, [](Connection& c, const std::string&) {
         c.send("hello there\r\n\r\n");
         c.finish();
       });
     }},
    {"HeadOverTheBound", WebError::kHeadTooLarge,
     [](Request& r) {
       return serve(r, [](Connection& c, const std::string&) {
         c.send("HTTP/1.1 200 OK\r\nX-Huge: " + std::string(300 << 10, 'h') + "\r\n\r\n");
         c.finish();
       });
     }},
    {"BodyCutBeforeItsLength", WebError::kIncomplete,
     [](Request& r) {
       return serve(r, [](Connection& c, const std::string&) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
         c.finish();
       });
     }},
    {"ChunkedBodyCutOff", WebError::kIncomplete,
     [](Request& r) {
       return serve(r, [](Connection& c, const std::string&) {
         c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabc");
         c.finish();
       });
     }},
    {"DeclaredBodyOverTheBound", WebError::kBodyTooLarge,
     [](Request& r) {
       r.max_body_bytes = 10;
       return serve(r, [](Connection& c, const std::string&) {
         c.send(wininet_test::response(200, std::string(11, 'b')));
       });
     }},
    {"ChunkedBodyOverTheBound", WebError::kBodyTooLarge,
     [](Request& r) {
       r.max_body_bytes = 10;
       return serve(r, [](Connection& c, const std::string&) {
         c.send(
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n"
             "6\r\nghijkl\r\n0\r\n\r\n");
       });
     }},
    {"CancelledBeforeTheSend", WebError::kCancelled,
     [](Request& r) {
       auto source = std::make_shared<std::stop_source>();
       source->request_stop();
       r.cancel = source->get_token();
       return source;
     }},
};

class SendErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(SendErrors, EndWithTheirKindAndNoBody) {
  Request r;
  std::shared_ptr<void> holder = GetParam().arrange(r);
  const Response res = send(r);
  EXPECT_EQ(res.error, GetParam().error) << error_text(res.error);
  EXPECT_FALSE(res.ok());
  EXPECT_TRUE(res.body.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, SendErrors, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ErrorCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(Send, RejectedCertificate) {
  wininet_test::SettingsGuard guard;
  const auto& certs = wininet_test::certificates();
  platform::wininet::update_settings(
      [&](platform::wininet::Settings& s) { s.ca_file = certs.ca_file; });
  wininet_test::TlsServer server(certs.self_signed_cert, certs.self_signed_key);
  Request r;
  r.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/hello";
  const Response res = send(r);
  EXPECT_EQ(res.error, WebError::kTlsRejected) << error_text(res.error);
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(res.raw_headers.empty());
}

// A cancel from another thread ends the exchange in each phase, long before the time-outs that
// would end it otherwise.
struct CancelCase {
  const char* name;
  bool full_listener;  // connecting never completes
  RawServer::Handler handler;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class SendCancel : public testing::TestWithParam<CancelCase> {};

TEST_P(SendCancel, EndsPromptlyAsCancelled) {
  const CancelCase& c = GetParam();
  std::unique_ptr<wininet_test::FullListener> listener;
  std::unique_ptr<RawServer> server;
  Request r;
  if (c.full_listener) {
    listener = std::make_unique<wininet_test::FullListener>();
    r.url = "http://127.0.0.1:" + std::to_string(listener->port()) + "/";
  } else {
    server = std::make_unique<RawServer>(c.handler);
    r.url = url_of(*server);
  }
  r.connect_timeout_ms = 60000;
  r.receive_timeout_ms = 60000;
  r.total_timeout_ms = 60000;
  std::stop_source source;
  r.cancel = source.get_token();
  std::jthread canceller([&source] {
    std::this_thread::sleep_for(200ms);
    source.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  const Response res = send(r);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(res.error, WebError::kCancelled) << error_text(res.error);
  EXPECT_LT(took, 10s);
}

INSTANTIATE_TEST_SUITE_P(Phases, SendCancel,
                         testing::Values(CancelCase{"Connecting", true, {}},
                                         CancelCase{"WaitingForTheHead", false, hang},
                                         CancelCase{"ReadingTheBody", false, drip}),
                         [](const testing::TestParamInfo<CancelCase>& row) {
                           return std::string(row.param.name);
                         });

// Many threads at once, each with its own bounds: a short receive time-out of one exchange
// shortens no other, and the process cookie store and given cookies stay each exchange's own.
TEST(SendConcurrency, ManyThreadsWithTheirOwnBounds) {
  RawServer slow(
      [](Connection& c, const std::string& request) {
        // Slower than the hung exchanges' receive time-out, which must not apply here.
        std::this_thread::sleep_for(200ms);
        const bool has_cookie = request.find("\r\nCookie: seen=1") != std::string::npos;
        c.send(wininet_test::response(200, has_cookie ? "again" : "welcome",
                                      "Set-Cookie: seen=1; path=/\r\n"));
      },
      /*concurrent=*/true);
  RawServer echo(
      [](Connection& c, const std::string& request) {
        const std::size_t at = request.find("\r\nCookie: ");
        const std::string line =
            at == std::string::npos
                ? ""
                : request.substr(at + 10, request.find("\r\n", at + 2) - at - 10);
        c.send(wininet_test::response(200, line));
      },
      /*concurrent=*/true);
  RawServer hung(hang, /*concurrent=*/true);

  constexpr int kThreads = 8;
  constexpr int kRounds = 4;
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        auto fail = [&](const std::string& what) {
          if (failures[t].empty()) failures[t] = what;
        };
        for (int round = 0; round < kRounds; ++round) {
          Request r;
          if (t % 2 == 0) {
            r.url = url_of(slow, "/login");  // the process cookie store takes part
            const Response res = send(r);
            if (!res.ok() || res.status != 200)
              fail("login: " + std::string(error_text(res.error)));
            if (res.body.view() != "welcome" && res.body.view() != "again")
              fail("login body: " + std::string(res.body.view()));
          } else {
            r.url = url_of(hung);
            r.receive_timeout_ms = 100;
            const Response late = send(r);
            if (late.error != WebError::kTimedOut)
              fail("hung: " + std::string(error_text(late.error)));
            Request own;
            own.url = url_of(echo, "/echo");
            own.cookies = Text("t=" + std::to_string(t));
            const Response res = send(own);
            if (res.body.view() != "t=" + std::to_string(t) ||
                res.cookies.str() != own.cookies->str())
              fail("echo: " + std::string(res.body.view()) + " / " + res.cookies.str());
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace
}  // namespace safeurl
