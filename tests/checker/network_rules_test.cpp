// The checker's network rules apart from the network: the proxy the environment names, when an
// answer asks to be asked again, and which URLs are the same.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "ask_once.h"
#include "proxy_environment.h"
#include "retry.h"
#include "tests/support/process_memory.h"

namespace safeurl::checker {
namespace {

using namespace std::chrono_literals;

TEST(ProxyFromEnvironmentTest, PicksTheVariableCurlWouldAndHonoursNoProxy) {
  const HttpUrl http{false, "safe.example", 80};
  const HttpUrl https{true, "safe.example", 443};
  const struct {
    HttpUrl service;
    std::map<std::string, std::string> environment;
    std::string proxy;
  } cases[] = {
      {https, {}, ""},
      {https, {{"https_proxy", "http://p:3128"}}, "p:3128"},
      {https, {{"HTTPS_PROXY", "p"}}, "p:1080"},
      {https, {{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}}, "a:1"},
      {https, {{"http_proxy", "p:1"}}, ""},
      {http, {{"http_proxy", "p:1"}}, "p:1"},
      {http, {{"HTTP_PROXY", "p:1"}}, ""},  // never the upper-case form for http
      {http, {{"http_proxy", ""}, {"all_proxy", "q:2"}}, "q:2"},
      {https, {{"ALL_PROXY", "q:2"}}, "q:2"},
      {https, {{"https_proxy", "p:1"}, {"no_proxy", "*"}}, ""},
      {https, {{"https_proxy", "p:1"}, {"no_proxy", "other.example, .EXAMPLE"}}, ""},
      {https, {{"https_proxy", "p:1"}, {"NO_PROXY", "safe.example"}}, ""},
      {https, {{"https_proxy", "p:1"}, {"no_proxy", "fe.example,ample"}}, "p:1"},
      {https, {{"https_proxy", "p:1"}, {"no_proxy", "x"}, {"NO_PROXY", "safe.example"}}, "p:1"},
      // Credentials stay with the proxy, as written; what would split the layer's proxy list
      // is percent-encoded.
      {http, {{"http_proxy", "http://user:secret@p:3128/"}}, "http://user:secret@p:3128"},
      {http, {{"http_proxy", "u:s%40;=@[::1]"}}, "http://u:s%40%3B%3D@[::1]:1080"},
  };
  for (const auto& c : cases) {
    const ProxyChoice choice = proxy_from_environment(c.service, [&](const char* name) {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(choice.error, "");
    EXPECT_EQ(choice.proxy.text, c.proxy) << ::testing::PrintToString(c.environment);
  }
  const ProxyChoice bad = proxy_from_environment(https, [](const char* name) {
    return std::string_view(name) == "https_proxy" ? "socks5://p:1" : nullptr;
  });
  EXPECT_EQ(bad.error,
            "https_proxy holds no HTTP proxy as host[:port] or http://host[:port]: 'socks5://p:1'");
  // The message never holds the password.
  const ProxyChoice secret = proxy_from_environment(http, [](const char* name) {
    return std::string_view(name) == "http_proxy" ? "socks5://user:secret@p:1" : nullptr;
  });
  EXPECT_EQ(secret.error,
            "http_proxy holds no HTTP proxy as host[:port] or http://host[:port]: "
            "'socks5://user:***@p:1'");
}

// Zeroes the dead stack below the caller's frame, where the calls before left bytes that are no
// copy anyone holds.
[[gnu::noinline]] void clear_stack_below() {
  volatile char dead[16384];
  for (char& c : const_cast<char(&)[16384]>(dead)) c = 0;
}

// A proxy password the environment names is held by the environment and by the choice alone:
// the copies made to read it, to encode it and to build the proxy URL are wiped when they go.
TEST(ProxyFromEnvironmentTest, LeavesNoCopyOfTheProxyPassword) {
  // Made at run time and written in place, so that neither the binary nor the test holds
  // another copy.
  std::random_device random;
  std::string password(20, '-');
  for (char& c : password) c = static_cast<char>('a' + random() % 26);
  password[7] = ';';  // percent-encoded in the choice, which holds only what follows it as is
  std::string variable;
  variable.reserve(64);
  variable.append("http://user:").append(password).append("@127.0.0.1:3128/");
  const std::string tail = password.substr(8);  // found even where a freed block's start is lost
  const HttpUrl http{false, "safe.example", 80};
  const ProxyChoice choice = proxy_from_environment(http, [&](const char* name) {
    return std::string_view(name) == "http_proxy" ? variable.c_str() : nullptr;
  });
  // "http://user:" and 7 letters, then "%3B" and the tail, then "@127.0.0.1:3128"; compared in
  // place, as a string to compare with would be a copy.
  ASSERT_EQ(choice.proxy.text.size(), variable.size() + 1);
  EXPECT_EQ(choice.proxy.text.compare(19, 3, "%3B"), 0);
  EXPECT_EQ(choice.proxy.text.compare(22, tail.size(), tail), 0);
  clear_stack_below();
  EXPECT_EQ(testing_support::count_in_own_memory(password), 2u);  // `password`, the variable
  EXPECT_EQ(testing_support::count_in_own_memory(tail), 4u);      // and `tail`, the choice
}

// no_proxy beside curl's own decision. `curl` is what curl 7.88.1 (Debian 12) did for the same
// no_proxy with http_proxy set, recorded from running it against a proxy and a server on
// loopback (curl -s http://<host>:<port>/ answered by the one or the other). The rows where we
// differ are all IPv6 addresses: curl 7.88 compares them as names, so a CIDR or bracketed entry
// never matches them and "0:0::1" is not "::1"; we compare them as addresses.
TEST(NoProxyTest, GoesDirectAsCurlDecides) {
  const struct {
    const char* no_proxy;
    const char* host;  // as HttpUrl holds it
    bool direct;
    bool curl;
  } cases[] = {
      {"127.0.0.0/8", "127.0.0.1", true, true},
      {"127.0.0.0/24", "127.0.0.1", true, true},
      {"127.0.0.1/32", "127.0.0.1", true, true},
      {"127.0.0.2/32", "127.0.0.1", false, false},
      {"10.0.0.0/8", "127.0.0.1", false, false},
      {"127.0.0.1/0", "127.0.0.1", true, true},  // "/0" compares the whole address
      {"0.0.0.0/0", "127.0.0.1", false, false},
      {"127.0.0.1/33", "127.0.0.1", false, false},
      {"127.0.0.1/", "127.0.0.1", true, true},
      {"127.0.0.1.", "127.0.0.1", false, false},
      {"127.1", "127.0.0.1", false, false},
      {"127.*", "127.0.0.1", false, false},
      {"127.0.0.1:8765", "127.0.0.1", false, false},
      {",,127.0.0.1,,", "127.0.0.1", true, true},
      {"a 127.0.0.1", "127.0.0.1", true, true},  // blanks separate entries too
      {"127.0.0.1;x", "127.0.0.1", false, false},
      {"localhost", "127.0.0.1", false, false},
      {"::1", "127.0.0.1", false, false},
      {"::1", "[::1]", true, true},
      {"[::1]", "[::1]", true, false},
      {"::1/128", "[::1]", true, false},
      {"::1/64", "[::1]", true, false},
      {"::1/0", "[::1]", true, false},
      {"0:0::1", "[::1]", true, false},
      {"::/0", "[::1]", false, false},
      {"::2/128", "[::1]", false, false},
      {"127.0.0.0/8", "[::1]", false, false},
      {"safe.example", "safe.example", true, true},
      {"safe.example", "safe.example.", true, true},
      {"safe.example", "a.safe.example", true, true},
      {"safe.example", "unsafe.example", false, false},
      {"safe.example.", "a.safe.example", true, true},
      {".SAFE.Example", "safe.example", true, true},
      {"example", "unsafe.example", true, true},
      {"afe.example", "safe.example", false, false},
      {"*.example", "safe.example", false, false},
      {"safe.example:8765", "safe.example", false, false},
      {"safe.example/8", "safe.example", false, false},
      {"*", "safe.example", true, true},
      {"*", "[::1]", true, true},
      {" *", "safe.example", false, false},  // only the value "*" itself
      {"x,*", "safe.example", false, false},
  };
  for (const auto& c : cases) {
    const HttpUrl service{false, c.host, 80};
    const ProxyChoice choice = proxy_from_environment(service, [&](const char* name) {
      const std::string_view n = name;
      return n == "http_proxy" ? "p:1" : n == "no_proxy" ? c.no_proxy : nullptr;
    });
    EXPECT_EQ(choice.proxy.text.empty(), c.direct) << "no_proxy='" << c.no_proxy << "' " << c.host;
    if (c.direct != c.curl) {
      EXPECT_TRUE(std::string_view(c.host).starts_with('[')) << c.host;
    }
  }
}

TEST(MaskedPasswordTest, HidesWhatLiesBetweenTheUserAndTheHost) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"http://user:secret@p:3128", "http://user:***@p:3128"},
      {"user:se@cr:et@p", "user:***@p"},
      {"socks5://u:s/ecret@p", "socks5://u:***@p"},
      {"http://user@p:3128", "http://user@p:3128"},
      {"http://p:3128/a@b", "http://p:***@b"},  // the host is lost, never the password
      {"p:3128", "p:3128"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(masked_password(c.text), c.shown) << c.text;
}

TEST(RetryDelayTest, ATransientStatusWithAReadableRetryAfterWhateverTheBody) {
  const auto now = std::chrono::system_clock::from_time_t(1792567679);  // 2026-10-21 07:27:59 UTC
  const auto answer = [](CheckFailure failure, int status, std::string retry_after) {
    CheckResult r;
    r.failure = failure;
    r.http_status = status;
    r.retry_after = std::move(retry_after);
    return r;
  };
  const struct {
    CheckResult result;
    std::optional<std::chrono::milliseconds> delay;
  } cases[] = {
      {answer(CheckFailure::kHttpStatus, 503, "2"), 2000ms},
      {answer(CheckFailure::kHttpStatus, 429, "0"), 0ms},
      {answer(CheckFailure::kHttpStatus, 429, "Wed, 21 Oct 2026 07:28:00 GMT"), 1000ms},
      {answer(CheckFailure::kHttpStatus, 429, "Wed, 21 Oct 2026 07:00:00 GMT"), 0ms},
      // The obsolete forms a recipient still accepts: RFC 850 and asctime.
      {answer(CheckFailure::kHttpStatus, 429, "Wednesday, 21-Oct-26 07:28:01 GMT"), 2000ms},
      {answer(CheckFailure::kHttpStatus, 503, "Wed Oct 21 07:28:02 2026"), 3000ms},
      {answer(CheckFailure::kHttpStatus, 503, "Wed Oct  1 07:28:00 2026"), 0ms},
      // A two-digit year more than 50 years ahead is of the century before: 1977, past.
      {answer(CheckFailure::kHttpStatus, 503, "Thursday, 21-Oct-77 07:28:00 GMT"), 0ms},
      {answer(CheckFailure::kHttpStatus, 503, ""), std::nullopt},
      {answer(CheckFailure::kHttpStatus, 503, "soon"), std::nullopt},
      {answer(CheckFailure::kHttpStatus, 503, "-1"), std::nullopt},
      {answer(CheckFailure::kHttpStatus, 500, "2"), 2000ms},
      {answer(CheckFailure::kHttpStatus, 408, "1"), 1000ms},
      {answer(CheckFailure::kHttpStatus, 404, "2"), std::nullopt},
      {answer(CheckFailure::kHttpStatus, 501, "2"), std::nullopt},
      // Whatever its body: a JSON answer, one without "msg", JSON null.
      {answer(CheckFailure::kNone, 503, "2"), 2000ms},
      {answer(CheckFailure::kNoMsg, 429, "1"), 1000ms},
      {answer(CheckFailure::kNullAnswer, 503, "1"), 1000ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_delay(c.result, now), c.delay)
        << c.result.http_status << " " << c.result.retry_after;
  }
}

// What --retry asks again after, as curl reads it, and how long it waits first.
TEST(RetryPolicyTest, RetriesTransientFailuresWithADoublingDelay) {
  const auto result = [](CheckFailure failure, int status = 0, std::string retry_after = "") {
    CheckResult r;
    r.failure = failure;
    r.http_status = status;
    r.retry_after = std::move(retry_after);
    return r;
  };
  const RetryPolicy plain{.retries = 3};
  const RetryPolicy refused{.retries = 3, .connection_refused = true};
  const struct {
    CheckResult result;
    bool transient, transient_with_connrefused;
  } cases[] = {
      {result(CheckFailure::kTimedOut), true, true},
      {result(CheckFailure::kNameNotResolved), true, true},
      {result(CheckFailure::kCannotConnect), false, true},
      {result(CheckFailure::kProxyCannotConnect), false, true},
      {result(CheckFailure::kHttpStatus, 502), true, true},
      {result(CheckFailure::kNone, 504), true, true},  // whatever the body
      {result(CheckFailure::kHttpStatus, 404), false, false},
      {result(CheckFailure::kNone, 200), false, false},
      {result(CheckFailure::kTlsRejected), false, false},
      {result(CheckFailure::kUnsendable), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_transient(c.result, plain), c.transient) << static_cast<int>(c.result.failure);
    EXPECT_EQ(is_transient(c.result, refused), c.transient_with_connrefused)
        << static_cast<int>(c.result.failure);
  }

  const auto now = std::chrono::system_clock::now();
  const CheckResult timed_out = result(CheckFailure::kTimedOut);
  const RetryPolicy fixed{.retries = 3, .delay_ms = 250};
  const struct {
    CheckResult result;
    int retry;
    RetryPolicy policy;
    std::chrono::milliseconds wait;
  } waits[] = {
      {timed_out, 1, plain, 1000ms},
      {timed_out, 2, plain, 2000ms},
      {timed_out, 4, plain, 8000ms},
      {timed_out, 30, plain, 600000ms},  // at most ten minutes
      {timed_out, 3, fixed, 250ms},
      {result(CheckFailure::kHttpStatus, 503, "2"), 3, plain, 2000ms},  // Retry-After says
      {result(CheckFailure::kHttpStatus, 503, "0"), 2, fixed, 0ms},
  };
  for (const auto& w : waits) {
    EXPECT_EQ(wait_before_retry(w.result, w.retry, w.policy, now), w.wait) << w.retry;
  }
}

// The scheme and the host are the parts of a URL whose letter case does not count (RFC 3986).
TEST(SameUrlKeyTest, LowersTheSchemeAndHostOfAnHttpUrlOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"HTTP://WWW.Example.COM/Path", "http://www.example.com/Path"},
      {"HttpS://Host.Example:8443/A?B=C#D", "https://host.example:8443/A?B=C#D"},
      {"http://Ann:PW@Host.Example/", "http://Ann:PW@host.example/"},
      {"http://[FE80::1]/X", "http://[fe80::1]/X"},
      {"http://Host.Example?Q", "http://host.example?Q"},
      {"http://Host.Example#F@G", "http://host.example#F@G"},
      // Not an absolute http(s) URL: kept as it is.
      {"Example.COM/Path", "Example.COM/Path"},
      {"FTP://Host.Example/", "FTP://Host.Example/"},
      {"HTTP:///Path", "HTTP:///Path"},
  };
  for (const auto& [url, key] : cases) EXPECT_EQ(same_url_key(url), key) << url;
}

}  // namespace
}  // namespace safeurl::checker
