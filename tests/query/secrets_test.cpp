// wipe() leaves no byte of a secret in the string's buffer, the part past its size included:
// a short string moved from, and a long one shortened, both keep old characters there.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "safeurl/query/secrets.h"

namespace safeurl {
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

}  // namespace
}  // namespace safeurl
