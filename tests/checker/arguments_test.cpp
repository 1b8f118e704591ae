// The checker's command line read into values.
#include "safeurl/checker/arguments.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace safeurl::checker {
namespace {

ParsedArguments parse(std::initializer_list<std::string_view> words) {
  const std::vector<std::string_view> args(words);
  return parse_arguments(args);
}

TEST(ParseArgumentsTest, ReadsEveryOptionInEitherSpelling) {
  const struct {
    std::initializer_list<std::string_view> args;
    Arguments expected;
  } cases[] = {
      {{}, {}},
      {{"http://a.example/", "b.example"}, {.urls = {"http://a.example/", "b.example"}}},
      {{"--service", "http://127.0.0.1:1/api/", "--user", "alice", "--password-file", "pw"},
       {.service_url = "http://127.0.0.1:1/api/", .user = "alice", .password_file = "pw"}},
      {{"--service=http://s/", "--user=bob", "--password-file=f"},
       {.service_url = "http://s/", .user = "bob", .password_file = "f"}},
      {{"--json", "-j", "8", "u"}, {.json = true, .jobs = 8, .urls = {"u"}}},
      {{"-j64", "u", "--json"}, {.json = true, .jobs = 64, .urls = {"u"}}},
      {{"-h"}, {.help = true}},
      {{"--help", "u"}, {.help = true, .urls = {"u"}}},
      // "--" ends the options; a lone "-" is a URL.
      {{"--", "--json", "-j"}, {.urls = {"--json", "-j"}}},
      {{"-", "--user", "--json"}, {.user = "--json", .urls = {"-"}}},
      // The network options, with curl's names.
      {{"--timeout", "2.5", "--connect-timeout=0.25"},
       {.timeout_ms = 2500, .connect_timeout_ms = 250}},
      {{"--cacert", "ca.pem", "--capath=certs"}, {.ca_file = "ca.pem", .ca_path = "certs"}},
      {{"--proxy", "http://P.example:3128/"}, {.proxy = "p.example:3128"}},
      {{"--proxy=p.example"}, {.proxy = "p.example:1080"}},
      {{"--proxy", ""}, {.proxy = ""}},  // none, whatever the environment says
      {{"--rate", "5", "--retry", "3"}, {.rate = 5, .retries = 3}},
      {{"--service", "HTTPS://[::1]:8443/api/"}, {.service_url = "HTTPS://[::1]:8443/api/"}},
      {{"--version"}, {.version = true}},
      {{"-V"}, {.version = true}},
      {{"--fail", "-s", "-v"}, {.fail = true, .silent = true, .verbose = true}},
      {{"--silent", "--verbose"}, {.silent = true, .verbose = true}},
      {{"--retry", "2", "--retry-connrefused", "--retry-delay", "0.5", "--retry-max-time=0"},
       {.retries = 2, .retry_connrefused = true, .retry_delay_ms = 500, .retry_max_time_ms = 0}},
  };
  for (const auto& c : cases) {
    const ParsedArguments parsed = parse(c.args);
    ASSERT_TRUE(parsed.arguments) << parsed.error;
    const Arguments& a = *parsed.arguments;
    const Arguments& e = c.expected;
    const std::string trace = ::testing::PrintToString(std::vector<std::string_view>(c.args));
    EXPECT_EQ(a.service_url, e.service_url) << trace;
    EXPECT_EQ(a.user, e.user) << trace;
    EXPECT_EQ(a.password_file, e.password_file) << trace;
    EXPECT_EQ(a.json, e.json) << trace;
    EXPECT_EQ(a.jobs, e.jobs) << trace;
    EXPECT_EQ(a.help, e.help) << trace;
    EXPECT_EQ(a.version, e.version) << trace;
    EXPECT_EQ(a.timeout_ms, e.timeout_ms) << trace;
    EXPECT_EQ(a.connect_timeout_ms, e.connect_timeout_ms) << trace;
    EXPECT_EQ(a.ca_file, e.ca_file) << trace;
    EXPECT_EQ(a.ca_path, e.ca_path) << trace;
    EXPECT_EQ(a.proxy, e.proxy) << trace;
    EXPECT_EQ(a.rate, e.rate) << trace;
    EXPECT_EQ(a.retries, e.retries) << trace;
    EXPECT_EQ(a.urls, e.urls) << trace;
  }
}

TEST(ParseArgumentsTest, RefusesWhatCannotBeRunWithOneLineReason) {
  const struct {
    std::initializer_list<std::string_view> args;
    std::string_view error;
  } cases[] = {
      {{"--verbosity"}, "unknown option '--verbosity'"},
      {{"--retry-delay", "-1"}, "--retry-delay wants seconds from 0 to 86400, not '-1'"},
      {{"--retry-max-time=x"}, "--retry-max-time wants seconds from 0 to 86400, not 'x'"},
      {{"--fail=1"}, "unknown option '--fail=1'"},
      {{"-x", "u"}, "unknown option '-x'"},
      {{"--user"}, "--user wants a value"},
      {{"--service="}, "--service wants a value"},
      {{"-j"}, "-j wants a value"},
      {{"-j", "0"}, "-j wants a number from 1 to 64, not '0'"},
      {{"-j65"}, "-j wants a number from 1 to 64, not '65'"},
      {{"-j", "4x"}, "-j wants a number from 1 to 64, not '4x'"},
      {{"-j", "-3"}, "-j wants a number from 1 to 64, not '-3'"},
      {{"--json=1"}, "unknown option '--json=1'"},
      {{"--timeout", "1e3"}, "--timeout wants seconds above 0 and at most 86400, not '1e3'"},
      {{"--timeout", "86401"}, "--timeout wants seconds above 0 and at most 86400, not '86401'"},
      {{"--timeout", "-1"}, "--timeout wants seconds above 0 and at most 86400, not '-1'"},
      {{"--retry", "101"}, "--retry wants a number from 0 to 100, not '101'"},
      {{"--cacert="}, "--cacert wants a value"},
      {{"--service", "http://a.example:0/"},
       "--service wants an http:// or https:// URL with a host, not 'http://a.example:0/'"},
      {{"--service", "http://user:pw@a.example/"},
       "--service wants an http:// or https:// URL with a host, not 'http://user:***@a.example/'"},
      {{"--service", "a.example"},
       "--service wants an http:// or https:// URL with a host, not 'a.example'"},
      {{"--proxy", "http://p.example/path"},
       "--proxy wants an HTTP proxy as host[:port] or http://host[:port], not "
       "'http://p.example/path'"},
      {{"--proxy", "https://p.example"},
       "--proxy wants an HTTP proxy as host[:port] or http://host[:port], not "
       "'https://p.example'"},
  };
  for (const auto& c : cases) {
    const ParsedArguments parsed = parse(c.args);
    EXPECT_FALSE(parsed.arguments) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(ParseArgumentsTest, RefusesAPasswordOnTheCommandLineAndSaysWhereItGoes) {
  for (const auto args : {std::initializer_list<std::string_view>{"--password", "secret"},
                          std::initializer_list<std::string_view>{"--password=secret"}}) {
    const ParsedArguments parsed = parse(args);
    EXPECT_FALSE(parsed.arguments);
    EXPECT_NE(parsed.error.find("--password-file"), std::string::npos) << parsed.error;
    EXPECT_NE(parsed.error.find("SAFEURL_PASSWORD"), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find("secret"), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace safeurl::checker
