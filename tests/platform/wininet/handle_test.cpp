// Handle nesting, argument checks, the raw-header query's buffer rules and per-thread errors.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "safeurl/platform/wininet/wininet.h"
#include "tests/platform/wininet/servers.h"

namespace wininet_test {
namespace {

using namespace platform::wininet;

struct Handles {
  HINTERNET internet = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
};

Handles open_all(std::uint16_t port) {
  Handles h;
  h.internet = InternetOpenA("agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  h.connection = InternetConnectA(h.internet, "127.0.0.1", port, nullptr, nullptr,
                                  INTERNET_SERVICE_HTTP, 0, 0);
  h.request = HttpOpenRequestA(h.connection, "GET", "/", "HTTP/1.1", nullptr, nullptr, 0, 0);
  return h;
}

TEST(WininetHandles, ClosingAParentClosesItsChildrenAndSecondClosesAreRefused) {
  for (bool close_internet : {true, false}) {
    Handles h = open_all(closed_port());
    ASSERT_NE(h.request, nullptr);
    HINTERNET parent = close_internet ? h.internet : h.connection;
    EXPECT_TRUE(InternetCloseHandle(parent));
    EXPECT_EQ(last_error(), ERROR_SUCCESS);
    char buffer[8];
    DWORD got = 99;
    EXPECT_FALSE(InternetReadFile(h.request, buffer, sizeof buffer, &got));
    EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(HttpOpenRequestA(h.connection, "GET", "/", nullptr, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
    // Everything at or under the closed parent is gone for good.
    for (HINTERNET handle : {h.request, h.connection, h.internet}) {
      if (handle == h.internet && !close_internet) continue;
      EXPECT_FALSE(InternetCloseHandle(handle));
      EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
    }
    if (!close_internet) {
      EXPECT_TRUE(InternetCloseHandle(h.internet));
    }
  }
  EXPECT_TRUE(InternetCloseHandle(nullptr));
}

TEST(WininetHandles, BadArgumentsAndWrongHandleKindsAreRefused) {
  HINTERNET internet = InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(internet, nullptr);
  struct Case {
    const char* name;
    HINTERNET result;
    DWORD error;
  };
  auto connect = [&](HINTERNET parent, const char* server, const char* user, DWORD service) {
    return InternetConnectA(parent, server, 80, user, nullptr, service, 0, 0);
  };
  Case cases[] = {
      {"proxy type without a list", InternetOpenA("a", INTERNET_OPEN_TYPE_PROXY, "", "", 0),
       ERROR_INVALID_PARAMETER},
      {"agent with a line break",
       InternetOpenA("a\r\nX-Evil: 1", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0),
       ERROR_INVALID_PARAMETER},
      {"malformed proxy list",
       InternetOpenA("a", INTERNET_OPEN_TYPE_PROXY, "http=host:port", "", 0),
       ERROR_INVALID_PARAMETER},
      {"user name", connect(internet, "127.0.0.1", "me", INTERNET_SERVICE_HTTP),
       ERROR_INVALID_PARAMETER},
      {"other service", connect(internet, "127.0.0.1", nullptr, 1), ERROR_INVALID_PARAMETER},
      {"server with a path", connect(internet, "h/x", nullptr, INTERNET_SERVICE_HTTP),
       ERROR_INVALID_PARAMETER},
      {"request on an internet handle",
       HttpOpenRequestA(internet, "GET", "/", nullptr, nullptr, nullptr, 0, 0),
       ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, nullptr) << c.name;
  }
  // Each error is checked right after its call.
  EXPECT_EQ(connect(nullptr, "127.0.0.1", nullptr, INTERNET_SERVICE_HTTP), nullptr);
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
  HINTERNET connection = connect(internet, "127.0.0.1", nullptr, INTERNET_SERVICE_HTTP);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(HttpOpenRequestA(connection, "GET", "/a\r\nX: 1", nullptr, nullptr, nullptr, 0, 0),
            nullptr);
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(HttpOpenRequestA(connection, "GET", "/", "HTTP/2", nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(HttpSendRequestA(connection, nullptr, 0, nullptr, 0));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(InternetCloseHandle(internet));
}

TEST(WininetHandles, RawHeaderQueryReportsTheSizeItNeedsAndLeavesShortBuffersAlone) {
  const std::string head = "HTTP/1.1 200 Status\r\nContent-Length: 2\r\n";
  RawServer server([](Connection& c, const std::string&) { c.send(response(200, "ok")); });
  Handles h = open_all(server.port());
  ASSERT_NE(h.request, nullptr);

  char buffer[128];
  std::memset(buffer, '#', sizeof buffer);
  DWORD length = sizeof buffer;
  EXPECT_FALSE(HttpQueryInfoA(h.request, HTTP_QUERY_RAW_HEADERS_CRLF, buffer, &length, nullptr));
  EXPECT_EQ(last_error(), ERROR_HTTP_HEADER_NOT_FOUND);  // nothing sent yet
  EXPECT_EQ(length, sizeof buffer);
  DWORD got = 0;
  EXPECT_FALSE(InternetReadFile(h.request, buffer, 1, &got));
  EXPECT_EQ(last_error(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);

  ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0));
  length = static_cast<DWORD>(head.size());  // one short: no room for the NUL
  EXPECT_FALSE(HttpQueryInfoA(h.request, HTTP_QUERY_RAW_HEADERS_CRLF, buffer, &length, nullptr));
  EXPECT_EQ(last_error(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, head.size() + 1);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));

  EXPECT_TRUE(HttpQueryInfoA(h.request, HTTP_QUERY_RAW_HEADERS_CRLF, buffer, &length, nullptr));
  EXPECT_EQ(length, head.size());
  EXPECT_EQ(std::string(buffer), head);
  EXPECT_EQ(buffer[head.size() + 1], '#');

  EXPECT_TRUE(InternetReadFile(h.request, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "ok");
  EXPECT_TRUE(InternetReadFile(h.request, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(InternetCloseHandle(h.internet));
}

TEST(WininetHandles, LastErrorBelongsToTheCallingThread) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle value the layer never gave out
  EXPECT_FALSE(InternetCloseHandle(reinterpret_cast<HINTERNET>(std::uintptr_t{0xdead0})));
  ASSERT_EQ(last_error(), ERROR_INVALID_HANDLE);
  DWORD other = 1;
  std::thread([&] {
    other = last_error();
    InternetCloseHandle(nullptr);
  }).join();
  EXPECT_EQ(other, ERROR_SUCCESS);
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
}

TEST(WininetHandles, OptionsAreTheRequestsAndBadOnesAreRefused) {
  RawServer server([](Connection& c, const std::string&) { c.wait_for_peer_close(); },
                   /*concurrent=*/true);
  Handles h = open_all(server.port());
  ASSERT_NE(h.request, nullptr);
  const DWORD fast = 100;
  EXPECT_TRUE(InternetSetOptionA(h.request, INTERNET_OPTION_RECEIVE_TIMEOUT, &fast, sizeof fast));
  EXPECT_FALSE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(last_error(), ERROR_INTERNET_TIMEOUT);

  // Bounds belong to a request; the handles above it take none.
  for (HINTERNET above : {h.internet, h.connection}) {
    EXPECT_FALSE(InternetSetOptionA(above, INTERNET_OPTION_RECEIVE_TIMEOUT, &fast, sizeof fast));
    EXPECT_EQ(last_error(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  }
  EXPECT_FALSE(InternetSetOptionA(h.request, INTERNET_OPTION_MAX_BODY_BYTES, &fast, sizeof fast));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(InternetSetOptionA(h.request, 0x7777, &fast, sizeof fast));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(InternetSetOptionA(h.request, INTERNET_OPTION_CA_FILE, "a\0b", 3));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(InternetCloseHandle(h.internet));
  EXPECT_FALSE(InternetSetOptionA(h.request, INTERNET_OPTION_RECEIVE_TIMEOUT, &fast, sizeof fast));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
}

// Closing a handle from another thread ends a send blocked under it.
TEST(WininetHandles, ClosingFromAnotherThreadCancelsABlockedSend) {
  RawServer server([](Connection& c, const std::string&) { c.wait_for_peer_close(); });
  Handles h = open_all(server.port());
  ASSERT_NE(h.request, nullptr);
  std::jthread closer([&h] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    InternetCloseHandle(h.connection);
  });
  EXPECT_FALSE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(last_error(), ERROR_INTERNET_OPERATION_CANCELLED);
  closer.join();
  EXPECT_FALSE(InternetCloseHandle(h.request));  // closed with its connection
  EXPECT_TRUE(InternetCloseHandle(h.internet));
}

}  // namespace
}  // namespace wininet_test
