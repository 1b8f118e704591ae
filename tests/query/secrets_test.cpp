// wipe() leaves no byte of a secret in the string's buffer, the part past its size included:
// a short string moved from, and a long one shortened, both keep old characters there. And after
// a query no copy of the password is left anywhere in the process but the caller's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "safeurl/platform/secrets.h"
#include "safeurl/query/check.h"
#include "safeurl/tools/service_process.h"
#include "tests/support/hostile_server.h"
#include "tests/support/process_memory.h"

namespace safeurl {

using platform::wipe;
namespace {

bool all_zero(const char* buffer, std::size_t size) {
  return std::all_of(buffer, buffer + size, [](char c) { return c == '\0'; });
}

TEST(SecretsTest, NoByteOfTheSecretIsLeftInTheBuffer) {
  std::string short_secret = "demo123";  // held in the string itself
  std::string taken = std::move(short_secret);
  std::string long_secret(100, 'p');
  long_secret.resize(3);
  // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from string's own buffer is checked too
  for (std::string* secret : {&short_secret, &taken, &long_secret}) {
    const char* buffer = secret->data();
    const std::size_t capacity = secret->capacity();
    wipe(*secret);
    EXPECT_TRUE(secret->empty());
    EXPECT_EQ(secret->data(), buffer);  // the same buffer, not a new one
    EXPECT_TRUE(all_zero(buffer, capacity));
  }
}

// A password made at run time, so that no literal of the binary holds it; written in place in
// a buffer of its final size, as growing a string leaves copies of its start behind.
std::string random_password() {
  std::random_device random;
  std::string password(24, '-');
  for (char& c : password) c = static_cast<char>('a' + random() % 26);
  return password;
}

TEST(SecretsTest, NoCopyOfThePasswordOutlivesAQuery) {
  standin::ServiceProcess service(SAFEURL_SERVICE_EXECUTABLE);
  ASSERT_TRUE(service.ok());
  CheckOptions options;
  options.service_url = service.api_url();
  const CheckInput input{"demo", random_password(), "http://www.example.com/"};
  for (int query = 1; query <= 3; ++query) {
    const CheckResult result = check_safe_url(input, options);
    EXPECT_NE(result.http_status, 0) << static_cast<int>(result.failure);
    // The form body in the layer, the encoder's parts, libcurl's request: all wiped. The layer's
    // driver lets go of the finished exchange (and wipes its body) a moment after it returns.
    std::size_t copies = 0;
    for (int look = 0; look < 50; ++look) {
      copies = testing_support::count_in_own_memory(input.password);
      if (copies == 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(copies, 1u) << "after query " << query;
  }
}

// The proxy's password, given in the proxy's URL, is held once, where the caller keeps it: the
// request's copies, the layer's and libcurl's are all wiped when they go, and no kept
// connection holds one.
TEST(SecretsTest, NoCopyOfTheProxyPasswordOutlivesAQuery) {
  testing_support::HostileServer proxy([](testing_support::Connection& c) {
    c.send(testing_support::http_response("200 OK", R"({"msg":"ok"})",
                                          "Content-Type: application/json\r\n"));
  });
  ASSERT_TRUE(proxy.ok());
  const std::string password = random_password();
  CheckOptions options;
  options.service_url = "http://127.0.0.1:1/safeurl/api/";
  const std::string address = proxy.url("");
  // Written in place in one buffer, so that the test itself leaves no copy behind.
  std::string text;
  text.reserve(64);
  text.append("http://user:")
      .append(password)
      .append("@")
      .append(address.substr(address.find("//") + 2));
  options.proxy = Text::adopt(std::move(text));
  const CheckInput input{"demo", "demo123", "http://www.example.com/"};
  for (int query = 1; query <= 3; ++query) {
    const CheckResult result = check_safe_url(input, options);
    EXPECT_EQ(result.failure, CheckFailure::kNone) << static_cast<int>(result.web_error);
    std::size_t copies = 0;
    for (int look = 0; look < 50; ++look) {
      copies = testing_support::count_in_own_memory(password);
      if (copies == 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // `password` and the one in options.proxy.
    EXPECT_EQ(copies, 2u) << "after query " << query;
  }
  EXPECT_EQ(proxy.requests(), 3);
}

}  // namespace
}  // namespace safeurl
