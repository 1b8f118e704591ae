// One header field read out of a raw response head.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "safeurl/platform/wininet/header_field.h"

namespace platform::wininet {
namespace {

TEST(WininetHeaderField, ReadsTheFirstFieldOfTheName) {
  struct Case {
    const char* name;
    std::string_view head;
    const char* field;
    std::optional<std::string_view> value;
  };
  const Case cases[] = {
      {"any letter case", "HTTP/1.1 302 Found\r\nlocation:  /b \r\n", "Location", "/b"},
      {"tabs around the value", "HTTP/1.1 503 x\r\nRetry-After:\t120\t\r\n", "retry-after", "120"},
      {"bare line feeds", "HTTP/1.1 200 OK\nA: 1\nB: 2\n", "B", "2"},
      {"last line without an end", "HTTP/1.1 200 OK\r\nA: 1", "A", "1"},
      {"the first of two", "HTTP/1.1 200 OK\r\nA: 1\r\nA: 2\r\n", "A", "1"},
      {"an empty value is there", "HTTP/1.1 200 OK\r\nA:\r\nA: 2\r\n", "A", ""},
      {"blanks inside kept", "HTTP/1.1 200 OK\r\nA: x  y\r\n", "A", "x  y"},
      {"a colon in the value", "HTTP/1.1 200 OK\r\nLocation: http://h:1/\r\n", "Location",
       "http://h:1/"},
      {"absent", "HTTP/1.1 200 OK\r\nA: 1\r\n", "B", std::nullopt},
      {"no head", "", "A", std::nullopt},
      {"a blank before the colon", "HTTP/1.1 200 OK\r\nA : 1\r\n", "A", std::nullopt},
      {"a prefix of the name", "HTTP/1.1 200 OK\r\nAB: 1\r\n", "A", std::nullopt},
      {"a longer name", "HTTP/1.1 200 OK\r\nA: 1\r\n", "AB", std::nullopt},
      {"a folded line", "HTTP/1.1 200 OK\r\n A: 1\r\n", "A", std::nullopt},
      {"the status line", "HTTP/1.1 200 A: 1\r\n", "A", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(header_field(c.head, c.field), c.value);
  }
}

}  // namespace
}  // namespace platform::wininet
