// The stand-in service: its form decoding and answers in-process, then the real executable on a
// loopback port.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <httplib.h>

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

TEST(JsonStringTest, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(json_string("a\"b\\c\n\x01\x7f"), "\"a\\\"b\\\\c\\n\\u0001\\u007f\"");
  EXPECT_EQ(json_string("中文"), "\"中文\"");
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
