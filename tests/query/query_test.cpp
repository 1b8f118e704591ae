// The safe-URL query: the service URL, the form it posts, and query_safe_url against a loopback
// server.
#include <gtest/gtest.h>

#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/query/check.h"
#include "safeurl/query/query.h"
#include "tests/support/httplib_server.h"

namespace safeurl {
namespace {

using testing_support::LoopbackServer;

// Registered during static initialisation, so SetUp runs once before the first test of the binary.
// Googletest owns the object made with new and deletes it itself.
class ComponentsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::stream::register_component();
    platform::script::register_component();
  }
};
::testing::Environment* const components_environment =
    ::testing::AddGlobalTestEnvironment(new ComponentsEnvironment);

TEST(FormEncodeTest, KeepsUnreservedBytesAndEscapesTheRest) {
  // The encoder works on bytes, not characters: the byte 0x7f becomes %7F in upper-case hex, and a
  // two-byte GBK character becomes two escapes. Only the ASCII space turns into a plus, so a
  // literal plus has to be escaped to stay distinct.
  const std::pair<Text, Text> cases[] = {
      {"", ""},
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b", "a+b"},
      {"&=+%", "%26%3D%2B%25"},
      {"http://h/?a=1#f", "http%3A%2F%2Fh%2F%3Fa%3D1%23f"},
      {"~'!()\"\\", "%7E%27%21%28%29%22%5C"},
      {"\x01\x7f", "%01%7F"},
      {"\xd6\xd0\xce\xc4", "%D6%D0%CE%C4"},  // 中文 as its GBK bytes
      {"\xa1\xa1", "%A1%A1"},                // the full-width space is not a space here
  };
  for (const auto& [value, encoded] : cases) {
    EXPECT_EQ(form_encode(value).str(), encoded.str()) << value.str();
  }
}

TEST(FormBodyTest, JoinsTheThreeEncodedValuesUnderTheirKeys) {
  EXPECT_EQ(form_body("", "", "").str(), "username=&password=&url=");
  // The & and = inside the user name are escaped, so it cannot add a second password field to the
  // form.
  EXPECT_EQ(form_body("u&password=x", "p w", "http://a/?x=1&y").str(),
            "username=u%26password%3Dx&password=p+w&url=http%3A%2F%2Fa%2F%3Fx%3D1%26y");
}

// The setting names the whole URL; left empty it is the API path on the configured host.
TEST(DefaultServiceUrlTest, IsTheSettingOrTheApiPathOnTheHost) {
  // NOLINTNEXTLINE(readability-redundant-string-init): the setting is "" unless configured
  const std::string setting = SAFEURL_CONFIGURED_SERVICE_URL;
  EXPECT_EQ(default_service_url().str(),
            setting.empty() ? "http://" SAFEURL_CONFIGURED_SERVICE_HOST "/safeurl/api/" : setting);
  EXPECT_EQ(CheckOptions().service_url, default_service_url());
}

TEST(QuerySafeUrlTest, PostsTheEncodedFormAndReturnsTheAnswerAsGbk) {
  LoopbackServer server;
  server.answer_json(R"({"msg":"中文"})");
  // The user name goes in as GBK bytes and is posted as those same bytes, while the UTF-8 answer
  // comes back with each three-byte character turned into two GBK bytes.
  const Text answer =
      query_safe_url("\xd3\xc3\xbb\xa7 a", "p&=+%", "http://x.example/?a=1&b", server.url());
  EXPECT_EQ(answer.str(), "{\"msg\":\"\xd6\xd0\xce\xc4\"}");

  const auto requests = server.requests();
  // Stops the test here on a wrong count, as requests[0] is read below.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/safeurl/api/");
  EXPECT_EQ(requests[0].body,
            "username=%D3%C3%BB%A7+a&password=p%26%3D%2B%25&url=http%3A%2F%2Fx.example%2F%3Fa%3D1%"
            "26b");
  // A missing header gives a marker, which keeps it apart from one sent with an empty value.
  const auto header = [&](const char* name) {
    auto it = requests[0].headers.find(name);
    return it == requests[0].headers.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(header("Referer"), server.url());
  EXPECT_EQ(header("Cookie"), "<none>");
}

TEST(QuerySafeUrlTest, FailuresGiveTheEmptyText) {
  {
    LoopbackServer server;  // a body cut at its first zero byte
    // The length is explicit because a plain literal would end at the zero byte: 9 bytes of JSON,
    // the zero and 4 of tail make 14.
    server.answer(200, std::string("{\"msg\":1}\0tail", 14));
    EXPECT_EQ(query_safe_url("", "", "", server.url()).str(), "{\"msg\":1}");
  }
  int refused_port = 0;
  {
    LoopbackServer gone;
    // Only the number outlives the block, so the query below goes to a port this server has
    // stopped serving.
    refused_port = gone.port();
  }
  EXPECT_TRUE(query_safe_url("u", "p", "http://a/",
                             "http://127.0.0.1:" + std::to_string(refused_port) + "/safeurl/api/")
                  .empty());
}

}  // namespace
}  // namespace safeurl
