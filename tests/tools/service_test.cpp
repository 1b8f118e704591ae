// The stand-in service: its form decoding and answers in-process, its resistance to slow clients,
// then the real executable on a loopback port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "safeurl/tools/child_process.h"
#include "safeurl/tools/service.h"
#include "safeurl/tools/service_process.h"

namespace standin {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(DecodeFormTest, DecodesPercentAndPlusAndRejectsBadEscapes) {
  const struct {
    const char* body;
    std::optional<Pairs> expected;
  } cases[] = {
      {"", Pairs{}},
      {"a=1&b=x+y%26z", Pairs{{"a", "1"}, {"b", "x y&z"}}},
      {"a=%3d%3D&&flag", Pairs{{"a", "=="}, {"flag", ""}}},
      {"u=%D3%C3%bb%a7", Pairs{{"u", "\xd3\xc3\xbb\xa7"}}},
      {"k%20=v=w", Pairs{{"k ", "v=w"}}},
      {"a=%", std::nullopt},
      {"a=%4", std::nullopt},
      {"a=%zz", std::nullopt},
      {"%g1=v", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_form(c.body), c.expected) << c.body;
  }
}

TEST(HostOfUrlTest, TakesTheHostOutOfAnyUrlForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://www.Example.com/", "www.example.com"},
      {"https://u:p@host.example:8080/a?b#c", "host.example"},
      {"host.example/a/b", "host.example"},
      {"http://host.example.", "host.example"},
      {"http://[::1]:80/", "::1"},
      {"  http://h.example?x=1 ", "h.example"},
      {"http:///path", ""},
      {"", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(host_of_url(url), host) << url;
}

TEST(JsonAnswerTest, EscapesQuotesBackslashesAndControlsAndKeepsUtf8) {
  EXPECT_EQ(error_answer(400, "a\"b\\c\n\x01\x7f中文").json,
            "{\"code\":400,\"msg\":\"a\\\"b\\\\c\\n\\u0001\x7f中文\"}");
}

TEST(BlockListTest, BlocksListedHostsAndTheirSubdomainsOnly) {
  const BlockList list = BlockList::parse("# comment\n\n  Bad.Example  \r\nworse.example.\n");
  EXPECT_EQ(list.hosts(), (std::vector<std::string>{"bad.example", "worse.example"}));
  for (const char* host : {"bad.example", "www.bad.example", "a.b.worse.example"}) {
    EXPECT_TRUE(list.blocks(host)) << host;
  }
  for (const char* host : {"notbad.example", "bad.example.com", "example", ""}) {
    EXPECT_FALSE(list.blocks(host)) << host;
  }
}

Config demo_config() {
  Config config;
  config.user = "用户";  // UTF-8; the form carries it as GBK
  config.password = "p&=+% w";
  config.blocklist = BlockList::parse("blocked.example\n");
  config.max_body_bytes = 256;
  return config;
}

constexpr char kGoodAccount[] = "username=%D3%C3%BB%A7&password=p%26%3D%2B%25+w";

TEST(AnswerQueryTest, AnswersEveryKindOfRequestWithJson) {
  const struct {
    std::string body;
    int status;
    std::string json;
  } cases[] = {
      {std::string(kGoodAccount) + "&url=http%3A%2F%2Fwww.ok.example%2F", 200,
       R"({"code":0,"msg":"域名正常：www.ok.example"})"},
      {std::string(kGoodAccount) + "&url=http://WWW.Blocked.Example/x", 200,
       R"({"code":1,"msg":"域名已被拦截：www.blocked.example"})"},
      {std::string(kGoodAccount) + "&url=http://%22q%5C%22.example/", 200,
       R"({"code":0,"msg":"域名正常：\"q\\\".example"})"},
      {"username=%D3%C3%BB%A7&password=wrong&url=http://a.example/", 200,
       R"({"code":2,"msg":"用户名或密码错误"})"},
      {"username=&password=&url=", 200, R"({"code":2,"msg":"用户名或密码错误"})"},
      {std::string(kGoodAccount) + "&url=", 400, R"({"code":400,"msg":"网址无效"})"},
      {std::string(kGoodAccount), 400, R"({"code":400,"msg":"缺少参数"})"},
      {"", 400, R"({"code":400,"msg":"缺少参数"})"},
      {std::string(kGoodAccount) + "&url=%E", 400, R"({"code":400,"msg":"请求编码错误"})"},
      {std::string(kGoodAccount) + "&url=%FF%FF", 400, R"({"code":400,"msg":"请求编码错误"})"},
      {std::string(300, 'a'), 413, R"({"code":413,"msg":"请求过大"})"},
  };
  const Config config = demo_config();
  for (const auto& c : cases) {
    const Answer answer = answer_query(config, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.json, c.json) << c.body;
  }
}

// A socket connected to 127.0.0.1:`port`, or -1.
int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// Clients that stop sending in the middle of their request head lose their connection after the
// read time-out: a request made behind more of them than the service serves at once is still
// answered, over a connection that stays open for the next request.
TEST(ServiceTest, StalledClientsAreCutOffAndKeptConnectionsServeAgain) {
  using namespace std::chrono_literals;
  Config config = demo_config();
  config.max_connections = 4;
  config.read_timeout = 500ms;
  Service service(std::move(config));
  const int port = service.bind(0);
  ASSERT_GT(port, 0);
  std::thread serving([&service] { service.run(); });

  std::vector<int> stalled;
  const std::string partial = "POST /safeurl/api/ HTTP/1.1\r\nX-Stalled: 1\r\n";
  for (int i = 0; i < 16; ++i) {
    stalled.push_back(connect_loopback(port));
    ::send(stalled.back(), partial.data(), partial.size(), MSG_NOSIGNAL);
  }
  std::this_thread::sleep_for(200ms);  // the stalled clients are accepted first

  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(30);
  client.set_read_timeout(30);
  client.set_keep_alive(true);
  for (int i = 0; i < 2; ++i) {
    const auto res =
        client.Post("/safeurl/api/", std::string(kGoodAccount) + "&url=http://a.example/",
                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"code":0,"msg":"域名正常：a.example"})");
    EXPECT_EQ(res->get_header_value("Connection"), "");  // not "close": the connection stays
  }

  for (const int fd : stalled) {
    ASSERT_GE(fd, 0);
    char byte;
    timeval patience{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ssize_t got;
    while ((got = ::recv(fd, &byte, 1, 0)) > 0) {
    }
    EXPECT_TRUE(got == 0 || errno == ECONNRESET) << "still open";
    ::close(fd);
  }
  service.stop();
  serving.join();
}

// One request on a kept connection: sends it and reads its answer through to the end of the
// body; false when the connection was closed or failed first.
bool post_on(int fd, const std::string& form) {
  const std::string request =
      "POST /safeurl/api/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(form.size()) + "\r\n\r\n" + form;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }
  std::string answer;
  for (;;) {
    const std::size_t head_end = answer.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const std::size_t length_at = answer.find("Content-Length: ");
      if (length_at != std::string::npos && length_at < head_end &&
          answer.size() >= head_end + 4 + std::stoul(answer.substr(length_at + 16))) {
        return answer.starts_with("HTTP/1.1 200 ");
      }
    }
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
}

// As many clients as the checker's most jobs, each keeping its connection: every one is answered
// while all the others hold theirs open, and every connection then serves a second request.
// Served by a fixed pool of fewer threads, the clients past it would wait for kept connections
// to be closed at their keep-alive time-out, and those would be gone for the second round.
TEST(ServiceTest, ServesSixtyFourKeptConnectionsAtOnce) {
  Config config = demo_config();
  Service service(std::move(config));
  const int port = service.bind(0);
  ASSERT_GT(port, 0);
  std::thread serving([&service] { service.run(); });

  std::vector<int> clients;
  clients.reserve(64);
  for (int i = 0; i < 64; ++i) clients.push_back(connect_loopback(port));
  const std::string form = std::string(kGoodAccount) + "&url=http://a.example/";
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      ASSERT_GE(clients[i], 0);
      EXPECT_TRUE(post_on(clients[i], form)) << "round " << round << ", client " << i;
    }
  }
  for (const int fd : clients) ::close(fd);
  service.stop();
  serving.join();
}

// Clients sending their requests a byte at a time, more than a fixed pool of threads would hold,
// keep no other client waiting: a query made meanwhile is answered while they still drip.
TEST(ServiceTest, ClientsSendingSlowlyKeepNoOtherWaiting) {
  using namespace std::chrono_literals;
  Service service(demo_config());
  const int port = service.bind(0);
  ASSERT_GT(port, 0);
  std::thread serving([&service] { service.run(); });

  std::vector<int> slow;
  slow.reserve(32);
  for (int i = 0; i < 32; ++i) slow.push_back(connect_loopback(port));
  std::atomic<bool> done{false};
  std::thread dripping([&] {
    const std::string request = "POST /safeurl/api/ HTTP/1.1\r\nX-Slow: 1\r\n";
    for (std::size_t at = 0; !done; at = (at + 1) % request.size()) {
      for (const int fd : slow) ::send(fd, request.data() + at, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(300ms);  // every slow client has been accepted and is dripping

  const int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  timeval patience{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  EXPECT_TRUE(post_on(fd, std::string(kGoodAccount) + "&url=http://a.example/"));
  done = true;
  dripping.join();
  ::close(fd);
  for (const int s : slow) ::close(s);
  service.stop();
  serving.join();
}

class ServiceProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    blocklist_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                           ("safeurl-blocklist-" + std::to_string(getpid())));
    std::ofstream(*blocklist_) << "blocked.example\n";
    service_ = new ServiceProcess(
        SAFEURL_SERVICE_EXECUTABLE,
        {"--blocklist", blocklist_->string(), "--user", "用户", "--password", "secret"});
  }
  static void TearDownTestSuite() {
    delete service_;
    std::filesystem::remove(*blocklist_);
    delete blocklist_;
  }
  void SetUp() override { ASSERT_TRUE(service_->ok()); }

  static httplib::Client client() {
    httplib::Client c("127.0.0.1", service_->port());
    c.set_connection_timeout(5);
    c.set_read_timeout(5);
    return c;
  }

  static inline ServiceProcess* service_ = nullptr;
  static inline std::filesystem::path* blocklist_ = nullptr;
};

TEST_F(ServiceProcessTest, AnswersTheApiOverLoopback) {
  const struct {
    std::string body;
    int status;
    std::string json;
  } cases[] = {
      {"username=%D3%C3%BB%A7&password=secret&url=http://sub.blocked.example/", 200,
       R"({"code":1,"msg":"域名已被拦截：sub.blocked.example"})"},
      {"username=%D3%C3%BB%A7&password=secret&url=http://%D6%D0%B9%FA.example/", 200,
       R"({"code":0,"msg":"域名正常：中国.example"})"},
      {"username=demo&password=secret&url=http://a.example/", 200,
       R"({"code":2,"msg":"用户名或密码错误"})"},
      {"username=%D3%C3%BB%A7&url=http://a.example/", 400, R"({"code":400,"msg":"缺少参数"})"},
      {std::string(20000, 'x'), 413, R"({"code":413,"msg":"请求过大"})"},
  };
  auto c = client();
  for (const auto& item : cases) {
    const auto res = c.Post("/safeurl/api/", item.body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << item.body.substr(0, 80);
    EXPECT_EQ(res->status, item.status) << item.body.substr(0, 80);
    EXPECT_EQ(res->body, item.json) << item.body.substr(0, 80);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST_F(ServiceProcessTest, OtherMethodsAndPathsGetJsonErrors) {
  auto c = client();
  const auto get = c.Get("/safeurl/api/");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->body, R"({"code":405,"msg":"请使用 POST"})");
  const auto del = c.Delete("/safeurl/api/");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 405);
  const auto other = c.Post("/other", "a=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  EXPECT_EQ(other->body, R"({"code":404,"msg":"路径不存在"})");
}

// 100 clients dripping their requests a byte at a time keep the serving threads busy; SIGTERM
// still ends the service within a second.
TEST(ServiceExecutableTest, SigtermStopsItWithinASecondWhateverItsClientsDo) {
  using namespace std::chrono_literals;
  ServiceProcess service(SAFEURL_SERVICE_EXECUTABLE);
  ASSERT_TRUE(service.ok());
  std::vector<int> slow;
  slow.reserve(100);
  for (int i = 0; i < 100; ++i) slow.push_back(connect_loopback(service.port()));
  std::atomic<bool> done{false};
  std::thread dripping([&] {
    const std::string request = "POST /safeurl/api/ HTTP/1.1\r\nX-Slow: 1\r\n";
    for (std::size_t at = 0; !done; at = (at + 1) % request.size()) {
      for (const int fd : slow) ::send(fd, request.data() + at, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(50ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  const auto began = std::chrono::steady_clock::now();
  const int status = service.stop();
  const auto took = std::chrono::steady_clock::now() - began;
  done = true;
  dripping.join();
  for (const int fd : slow) ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
}

// A port another service listens on is refused with one line, not shared with it.
TEST(ServiceExecutableTest, RefusesAPortInUse) {
  ServiceProcess first(SAFEURL_SERVICE_EXECUTABLE);
  ASSERT_TRUE(first.ok());
  const std::string port = std::to_string(first.port());
  ChildProcess second({SAFEURL_SERVICE_EXECUTABLE, "--port", port});
  ASSERT_TRUE(second.started());
  const ProcessResult r = second.wait(std::chrono::seconds(10));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "safeurl-service: cannot listen on 127.0.0.1:" + port + ": the port is in use\n");
}

// A usage error is one line naming the option, status 2, and nothing is served; "--name=value"
// is "--name value".
TEST(ServiceExecutableTest, RefusesAUsageErrorWithOneLineAndTakesNameEqualsValue) {
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--port"}, "--port wants a value"},
      {{"--port=65536"}, "--port wants 0 to 65535, not '65536'"},
      {{"--port", "-1"}, "--port wants 0 to 65535, not '-1'"},
  };
  for (const auto& [args, err] : cases) {
    std::vector<std::string> argv{SAFEURL_SERVICE_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess service(argv);
    ASSERT_TRUE(service.started());
    const ProcessResult r = service.wait(std::chrono::seconds(10));
    EXPECT_EQ(r.status, 2) << err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("safeurl-service: ") + err + " (see --help)\n");
  }
  ServiceProcess equals(SAFEURL_SERVICE_EXECUTABLE, {"--port=0", "--user=ann"});
  EXPECT_TRUE(equals.ok());
}

TEST(ServiceExecutableTest, StopsCleanlyOnSigtermAndRefusesAMissingBlockList) {
  ServiceProcess service(SAFEURL_SERVICE_EXECUTABLE);
  ASSERT_TRUE(service.ok());
  const int status = service.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  ServiceProcess missing(SAFEURL_SERVICE_EXECUTABLE, {"--blocklist", "/nonexistent/list.txt"});
  EXPECT_FALSE(missing.ok());
}

}  // namespace
}  // namespace standin
