// safeurl-check as a user runs it: the real executable against the stand-in service and a
// recording server on loopback.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "safeurl/query/check.h"
#include "safeurl/settings/build_settings.h"
#include "safeurl/tools/child_process.h"
#include "safeurl/tools/service.h"
#include "safeurl/tools/service_process.h"
#include "tests/support/httplib_server.h"
#include "tests/support/raw_http.h"
#include "tests/support/raw_server.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tinyproxy.h"

namespace safeurl {
namespace {

using namespace std::chrono_literals;
using standin::ChildOptions;
using standin::ChildProcess;
using standin::ProcessResult;

// Runs the checker, under the programs of `wrapper` when given (each running the next), and
// returns what it did. The environment's settings for it are passed on only when given.
ProcessResult run_checker(std::vector<std::string> args, ChildOptions options = {},
                          std::vector<std::string> wrapper = {}) {
  args.insert(args.begin(), SAFEURL_CHECK_EXECUTABLE);
  args.insert(args.begin(), wrapper.begin(), wrapper.end());
  // The tests choose the account, the service and the proxy themselves; the machine's own
  // settings stay out.
  for (const char* name :
       {"SAFEURL_PASSWORD", "SAFEURL_USER", "SAFEURL_SERVICE", "http_proxy", "https_proxy",
        "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    const bool given = std::any_of(
        options.environment.begin(), options.environment.end(),
        [&](const std::string& entry) { return entry.starts_with(std::string(name) + "="); });
    if (!given) options.unset.push_back(name);
  }
  ChildProcess child(args, options);
  EXPECT_TRUE(child.started());
  return child.wait();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The form fields of a request the recording server got.
using Form = std::map<std::string, std::string>;

// A service on loopback that records every form it is posted and answers {"msg":<the url>}. The
// URL asked about steers the answer: one holding "/slow/<ms>" is answered after that long, one
// holding "/status/<code>" gets that status with a plain-text body. With hold(), requests wait
// until release(); hold(n) lets the first n requests through and holds those after them.
class RecordingServer {
 public:
  // On `host`, a loopback address ("::1" for IPv6).
  explicit RecordingServer(const std::string& host = "127.0.0.1") {
    server_.server().Post(
        "/safeurl/api/", [this](const httplib::Request& req, httplib::Response& res) {
          const auto pairs = standin::decode_form(req.body);
          Form form;
          if (pairs) form.insert(pairs->begin(), pairs->end());
          const std::string url = form["url"];
          {
            std::unique_lock lock(mutex_);
            const std::size_t number = forms_.size();
            forms_.push_back(form);
            most_in_flight_ = std::max(most_in_flight_, ++in_flight_);
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_ || number < let_through_; });
          }
          if (const std::size_t at = url.find("/slow/"); at != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(url.substr(at + 6))));
          }
          if (const std::size_t at = url.find("/status/"); at != std::string::npos) {
            res.status = std::stoi(url.substr(at + 8));
            res.set_content("unavailable", "text/plain");
          } else {
            res.set_content(nlohmann::json{{"msg", url}}.dump(), "application/json; charset=utf-8");
          }
          std::lock_guard lock(mutex_);
          --in_flight_;
        });
    server_.start(host);
  }
  ~RecordingServer() { release(); }

  std::string api_url() const { return server_.url("/safeurl/api/"); }
  int port() const { return server_.port(); }

  void hold(std::size_t let_through = 0) {
    std::lock_guard lock(mutex_);
    held_ = true;
    let_through_ = let_through;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits (up to 10 s) until `count` requests have arrived.
  bool wait_for_requests(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return forms_.size() >= count; });
  }
  std::vector<Form> forms() const {
    std::lock_guard lock(mutex_);
    return forms_;
  }
  int most_in_flight() const {
    std::lock_guard lock(mutex_);
    return most_in_flight_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Form> forms_;
  int in_flight_ = 0;
  int most_in_flight_ = 0;
  bool held_ = false;
  std::size_t let_through_ = 0;
  // Last, so that its threads stop before the state their handler uses goes: a held handler
  // runs on after release().
  testing_support::HttplibServer server_;
};

class CheckerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new standin::ServiceProcess(SAFEURL_SERVICE_EXECUTABLE);
    ASSERT_TRUE(service_->ok());
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  static std::string service_url() { return service_->api_url(); }

  static standin::ServiceProcess* service_;
};
standin::ServiceProcess* CheckerTest::service_ = nullptr;

// The stand-in's answers for the block list shipped beside it; a Thai host is asked about by its
// IDNA form and written as given.
constexpr char kAnswers[] =
    "http://www.example.com/\t域名正常：www.example.com\n"
    "https://Blocked.Example/path?q=1\t域名已被拦截：blocked.example\n"
    "mail.blocked.example\t域名已被拦截：mail.blocked.example\n"
    "http://ไทย.blocked.example/\t域名已被拦截：xn--o3cw4h.blocked.example\n";

TEST_F(CheckerTest, AnswersUrlsGivenAsArgumentsOrReadFromStandardInput) {
  const ProcessResult from_args = run_checker(
      {"--service", service_url(), "http://www.example.com/", "https://Blocked.Example/path?q=1",
       "mail.blocked.example", "http://ไทย.blocked.example/"});
  EXPECT_EQ(from_args.status, 0) << from_args.err;
  EXPECT_EQ(from_args.out, kAnswers);
  EXPECT_EQ(from_args.err, "");  // no progress when standard error is not a terminal

  // One URL a line; blanks around it and blank lines do not count.
  const ProcessResult from_input =
      run_checker({"--service=" + service_url()},
                  {.input = "http://www.example.com/\r\n\n  https://Blocked.Example/path?q=1 \n"
                            "\t\nmail.blocked.example\nhttp://ไทย.blocked.example/"});
  EXPECT_EQ(from_input.status, 0) << from_input.err;
  EXPECT_EQ(from_input.out, kAnswers);
}

TEST_F(CheckerTest, JsonLinesCarryEachAnswerOrErrorAndParseBack) {
  // The second URL holds a character GBK cannot hold: it fails without a request.
  const std::vector<std::string> urls = {"http://www.example.com/",
                                         "http://例え.example/\xF0\x9F\x98\x80",
                                         "http://blocked.example/\"quoted\"\\"};
  std::vector<std::string> args = {"--json", "--service", service_url()};
  args.insert(args.end(), urls.begin(), urls.end());
  const ProcessResult r = run_checker(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");  // the error is in the JSON line
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  std::vector<nlohmann::json> parsed;
  parsed.reserve(lines.size());
  for (const std::string& line : lines) parsed.push_back(nlohmann::json::parse(line));
  // An answer's line carries the HTTP status and the service's whole answer.
  const auto answered = [](const std::string& url, const std::string& msg, int code) {
    return nlohmann::json{
        {"url", url}, {"msg", msg}, {"status", 200}, {"answer", {{"code", code}, {"msg", msg}}}};
  };
  EXPECT_EQ(parsed[0], answered(urls[0], "域名正常：www.example.com", 0));
  EXPECT_EQ(parsed[1], (nlohmann::json{{"url", urls[1]},
                                       {"error", "url holds a character that cannot be sent"}}));
  EXPECT_EQ(parsed[2], answered(urls[2], "域名已被拦截：blocked.example", 1));
  EXPECT_TRUE(lines[0].starts_with("{\"url\":")) << "the URL comes first";
}

TEST_F(CheckerTest, AFailingUrlInABatchFailsAloneAndTellsWhy) {
  RecordingServer recorder;
  const ProcessResult r = run_checker(
      {"--service", recorder.api_url(), "http://a.example/", "http://b.example/status/503",
       "http://c.example/\xE2\x82\xAC\xF0\x9F\x98\x80", "http://d.example/"});
  EXPECT_EQ(r.status, 1);
  const std::string status_reason =
      "service 127.0.0.1:" + std::to_string(recorder.port()) + ": error status 503";
  const std::string unsendable_reason = "url holds a character that cannot be sent";
  // Every URL has its line; a failure's has a third field, its reason.
  EXPECT_EQ(r.out,
            "http://a.example/\thttp://a.example/\n"
            "http://b.example/status/503\t\t" +
                status_reason +
                "\n"
                "http://c.example/\xE2\x82\xAC\xF0\x9F\x98\x80\t\t" +
                unsendable_reason + "\nhttp://d.example/\thttp://d.example/\n");
  EXPECT_EQ(r.err, "safeurl-check: http://b.example/status/503: " + status_reason +
                       "\n"
                       "safeurl-check: http://c.example/\xE2\x82\xAC\xF0\x9F\x98\x80: " +
                       unsendable_reason + "\n");
  EXPECT_EQ(recorder.forms().size(), 3u) << "the URL GBK cannot hold is never sent";
}

TEST_F(CheckerTest, ExitStatusTwoOnAUsageErrorWithOneLine) {
  const std::string missing = (std::filesystem::temp_directory_path() / "no-such-pw-file").string();
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    std::string err;  // empty: any one line
  } cases[] = {
      {{"--bogus", "u"}, {}, "unknown option '--bogus'"},
      {{"-j", "0", "u"}, {}, "-j wants a number from 1 to 64, not '0'"},
      {{"--password", "hunter2", "u"}, {}, ""},
      {{"--password-file", missing, "u"}, {}, ""},  // without --user
      {{"--user", "alice", "--password-file", missing, "u"}, {}, ""},
      {{"--user", "alice", "u"}, {}, ""},  // no password anywhere, no terminal to ask on
      {{"u"},
       {"SAFEURL_PASSWORD=hunter2"},
       "SAFEURL_PASSWORD needs --user or SAFEURL_USER (without them the demo account is used)"},
      {{"u"},
       {"SAFEURL_SERVICE=ftp://s.example/"},
       "SAFEURL_SERVICE wants an http:// or https:// URL with a host, not 'ftp://s.example/'"},
      {{"--service", "ftp://s.example/", "u"},
       {},
       "--service wants an http:// or https:// URL with a host, not 'ftp://s.example/'"},
      {{"--service", "http://:8080/", "u"},
       {},
       "--service wants an http:// or https:// URL with a host, not 'http://:8080/'"},
      {{"--timeout", "0", "u"}, {}, "--timeout wants seconds above 0 and at most 86400, not '0'"},
      {{"--connect-timeout=x", "u"},
       {},
       "--connect-timeout wants seconds above 0 and at most 86400, not 'x'"},
      {{"--retry", "-1", "u"}, {}, "--retry wants a number from 0 to 100, not '-1'"},
      {{"--rate", "0", "u"}, {}, "--rate wants a number of queries a second from 1, not '0'"},
      {{"--proxy", "socks5://p.example", "u"},
       {},
       "--proxy wants an HTTP proxy as host[:port] or http://host[:port], not "
       "'socks5://p.example'"},
      {{"--cacert", missing, "u"}, {}, "--cacert " + missing + ": No such file or directory"},
      {{"--service", "http://s.example/", "u"},
       {"http_proxy=socks5://p.example:1080"},
       "http_proxy holds no HTTP proxy as host[:port] or http://host[:port]: "
       "'socks5://p.example:1080'"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run_checker(c.args, {.environment = c.environment});
    const std::string trace = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << trace;
    EXPECT_EQ(r.out, "") << trace;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, "safeurl-check: " + c.err + " (see --help)\n") << trace;
    }
    EXPECT_TRUE(r.err.starts_with("safeurl-check: ")) << trace << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << trace << r.err;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
  }
  const ProcessResult help = run_checker({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: safeurl-check")) << help.out;
  const ProcessResult version = run_checker({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("safeurl-check 0.")) << version.out;
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;
}

// Standard input that cannot be read is an error, not an empty batch.
TEST_F(CheckerTest, StandardInputThatCannotBeReadEndsTheRunWithStatusTwo) {
  const struct {
    const char* redirect;
    const char* err;
  } cases[] = {
      {"< /", "safeurl-check: cannot read standard input: Is a directory\n"},
      {"<&-", "safeurl-check: cannot read standard input: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    ChildProcess child({"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirect,
                        SAFEURL_CHECK_EXECUTABLE, "--service", service_url()},
                       {.unset = {"SAFEURL_PASSWORD"}});
    ASSERT_TRUE(child.started());
    const ProcessResult r = child.wait();
    EXPECT_EQ(r.status, 2) << c.redirect;
    EXPECT_EQ(r.out, "") << c.redirect;
    EXPECT_EQ(r.err, c.err) << c.redirect;
  }
}

// The first write that fails ends the run: the URLs after it are not asked, and the one asked
// meanwhile is given up. Only the first query is answered; every later one is held until the
// checker has ended, so however the threads are scheduled at most one more can have been sent
// (the worker's next, while the first answer was being written), and the run ends only if the
// failed write stops it. A checker that went on would wait on the held query until it is killed.
TEST_F(CheckerTest, StopsAtTheFirstFailedWrite) {
  RecordingServer recorder;
  recorder.hold(1);
  std::string input;
  for (int i = 0; i < 50; ++i) input += "http://h" + std::to_string(i) + ".example/\n";
  ChildProcess child({"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", SAFEURL_CHECK_EXECUTABLE,
                      "--service", recorder.api_url()},
                     {.input = input, .unset = {"SAFEURL_PASSWORD"}});
  ASSERT_TRUE(child.started());
  const ProcessResult r = child.wait(10s);
  recorder.release();
  EXPECT_EQ(r.status, 1) << "the run did not end at the failed write";
  EXPECT_EQ(r.err, "safeurl-check: cannot write the output: No space left on device\n");
  const std::vector<Form> forms = recorder.forms();
  ASSERT_GE(forms.size(), 1u);
  EXPECT_EQ(forms[0].at("url"), "http://h0.example/");
  EXPECT_LE(forms.size(), 2u) << "a URL was asked after the write failed";
}

// A byte-order mark before the first URL is not part of it; a line past the bound of 65,536
// bytes is refused with its reason and never sent, and the lines after it are read as usual. A
// line of exactly the bound is sent whole. The service is a raw one that answers each form with
// its url, as httplib refuses a form body over 8 KiB.
TEST_F(CheckerTest, SkipsAByteOrderMarkAndRefusesAnOverlongLine) {
  testing_support::RawServer service([](testing_support::Connection& c, const std::string& raw) {
    std::string url;
    const auto pairs = standin::decode_form(testing_support::parse_request(raw).body);
    if (pairs) url = Form(pairs->begin(), pairs->end())["url"];
    c.send(testing_support::http_response("200 OK", nlohmann::json{{"msg", url}}.dump(),
                                          "Content-Type: application/json; charset=utf-8\r\n"));
    c.close();
  });
  const auto line_of = [](const std::string& start, std::size_t bytes) {
    return start + std::string(bytes - start.size(), 'x');
  };
  const std::string at_bound = line_of("http://at.example/", 65536);
  const std::string one_over = line_of("http://over.example/", 65537);
  const std::string overlong = line_of("http://x.example/", 70000);
  const ProcessResult r =
      run_checker({"--service", service.url("/safeurl/api/")},
                  {.input = "\xEF\xBB\xBFhttp://a.example/\n" + at_bound + "\n" + one_over + "\n" +
                            overlong + "\nhttp://b.example/\n"});
  EXPECT_EQ(r.status, 1);
  std::string refused, refused_lines;
  for (const std::string* line : {&one_over, &overlong}) {
    const std::string shown = line->substr(0, 60) + "...";
    refused += "safeurl-check: " + shown + ": line longer than 65536 bytes, not sent\n";
    refused_lines += shown + "\t\tline longer than 65536 bytes, not sent\n";
  }
  EXPECT_EQ(r.out, "http://a.example/\thttp://a.example/\n" + at_bound + "\t" + at_bound + "\n" +
                       refused_lines + "http://b.example/\thttp://b.example/\n");
  EXPECT_EQ(r.err, refused);
  EXPECT_EQ(service.requests().size(), 3u);
}

// A backslash is escaped too, so "\x41" in a URL cannot pass for an escape; bytes that are not
// UTF-8 never reach standard error raw.
TEST_F(CheckerTest, EscapesBackslashesAndBytesThatAreNotUtf8) {
  RecordingServer recorder;
  const ProcessResult r = run_checker(
      {"--service", recorder.api_url(), "http://a.example/\\x41", "http://b.example/\xFF\x1b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "http://a.example/\\\\x41\thttp://a.example/\\\\x41\n"
            "http://b.example/\\xFF\\x1B\t\turl holds a character that cannot be sent\n");
  EXPECT_EQ(r.err,
            "safeurl-check: http://b.example/\\xFF\\x1B: url holds a character that cannot be "
            "sent\n");
}

// A message that lost characters on its way through the GBK text is marked in JSON Lines.
TEST_F(CheckerTest, JsonMarksAMessageThatLostCharacters) {
  testing_support::LoopbackServer server;
  const struct {
    std::string answer;
    nlohmann::json line;
  } cases[] = {
      {R"({"msg":"域名正常"})", {{"url", "u"}, {"msg", "域名正常"}}},
      {"{\"msg\":\"ok \xF0\x9F\x98\x80\"}", {{"url", "u"}, {"msg", "ok ?"}, {"lossy", true}}},
      {R"({"msg":"a\u0000b"})", {{"url", "u"}, {"msg", "a"}, {"lossy", true}}},
      // Escaped, too: C1 controls, a character beyond the basic plane; an escaped backslash
      // before "u0085" and a character GBK holds lose nothing.
      {R"({"msg":"a\u0085b\u009Bc"})", {{"url", "u"}, {"msg", "a?b?c"}, {"lossy", true}}},
      {R"({"msg":"ok \ud83d\ude00"})", {{"url", "u"}, {"msg", "ok ?"}, {"lossy", true}}},
      {R"({"msg":"\\u0085 \u4e2d"})", {{"url", "u"}, {"msg", "\\u0085 中"}}},
  };
  for (const auto& c : cases) {
    server.answer_json(c.answer);
    const ProcessResult r = run_checker({"--json", "--service", server.url(), "u"});
    EXPECT_EQ(r.status, 0) << r.err;
    nlohmann::json line = c.line;
    line["status"] = 200;
    line["answer"] = nlohmann::json::parse(c.answer);
    EXPECT_EQ(nlohmann::json::parse(r.out), line) << c.answer;
  }
}

// The JSON line carries the HTTP status and the service's answer as it was sent, so a script
// can read what the service decided: its numbers and escapes unchanged, only the blanks between
// tokens dropped. A body that is not JSON has no answer member.
TEST_F(CheckerTest, JsonCarriesTheStatusAndTheAnswerAsSent) {
  testing_support::LoopbackServer server;
  const struct {
    int status;
    std::string body;
    std::string line;  // after the URL
  } cases[] = {
      {200, "{ \"code\" : 1,\r\n \"msg\":\"blocked \\u4e2d\", \"score\": 1.50e2 }",
       R"("msg":"blocked 中","status":200,"answer":{"code":1,"msg":"blocked \u4e2d","score":1.50e2}})"},
      {200, "[1, 2]", R"("msg":"","status":200,"answer":[1,2]})"},
      {500, R"({"msg":"busy"})", R"("msg":"busy","status":500,"answer":{"msg":"busy"}})"},
      {404, "<html>gone</html>",
       R"("error":"service 127.0.0.1:)" + std::to_string(server.port()) +
           R"(: error status 404","status":404})"},
  };
  for (const auto& c : cases) {
    server.answer(c.status, c.body);
    const ProcessResult r = run_checker({"--json", "--service", server.url(), "u"});
    EXPECT_EQ(r.out, R"({"url":"u",)" + c.line + "\n") << c.body;
  }
}

// --timeout bounds the whole query.
TEST_F(CheckerTest, TimeoutBoundsTheQuery) {
  RecordingServer recorder;
  const ProcessResult r = run_checker(
      {"--timeout", "0.3", "--service", recorder.api_url(), "http://a.example/slow/1000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "safeurl-check: http://a.example/slow/1000: service 127.0.0.1:" +
                       std::to_string(recorder.port()) + ": timed out\n");
}

// A URL given again is asked once, and each of its lines is still written in its place; one that
// differs only in the letter case of its scheme or host is the same URL, one whose path differs
// so is another.
TEST_F(CheckerTest, AsksARepeatedUrlOnceAndWritesEveryLine) {
  RecordingServer recorder;
  const std::string a = "http://a.example/slow/50";
  const std::string a_upper = "HTTP://A.Example/slow/50";
  const std::string b = "http://b.example/";
  const std::vector<std::string> urls = {a, b, a, a_upper, b, "http://a.example/SLOW/50"};
  std::string input;
  for (const std::string& url : urls) input += url + "\n";
  const ProcessResult r =
      run_checker({"-j", "4", "--service", recorder.api_url()}, {.input = input});
  EXPECT_EQ(r.status, 0) << r.err;
  std::multiset<std::string> asked;
  for (const Form& form : recorder.forms()) asked.insert(form.at("url"));
  // Four jobs race for the first of a's two spellings: either may be the one sent, once.
  const std::string first_a = asked.contains(a_upper) ? a_upper : a;
  EXPECT_EQ(asked, (std::multiset<std::string>{first_a, b, "http://a.example/SLOW/50"}));
  // The recording server answers with the URL it was asked about: the first of its kind.
  std::string expected;
  for (const std::string& url : urls) {
    expected += url + "\t" + (url == a || url == a_upper ? first_a : url) + "\n";
  }
  EXPECT_EQ(r.out, expected);
}

// The proxy: --proxy, else the environment as curl reads it; --proxy "" goes direct whatever the
// environment says. The "proxy" here answers itself, so the message tells which way the query
// went.
TEST_F(CheckerTest, GoesThroughTheProxyGivenOrNamedByTheEnvironment) {
  RecordingServer service;
  testing_support::LoopbackServer proxy;
  proxy.answer_json(R"({"msg":"via proxy"})");
  const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.port());
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    bool via_proxy;
  } cases[] = {
      {{"--proxy", proxy_address}, {}, true},
      {{"--proxy", "http://" + proxy_address + "/"}, {}, true},
      {{}, {"http_proxy=http://" + proxy_address}, true},
      {{}, {"all_proxy=" + proxy_address}, true},
      {{}, {"HTTP_PROXY=http://" + proxy_address}, false},
      {{}, {"http_proxy=http://" + proxy_address, "no_proxy=127.0.0.1"}, false},
      {{}, {"http_proxy=http://" + proxy_address, "no_proxy=10.0.0.0/8 127.0.0.0/8"}, false},
      {{"--proxy", ""}, {"http_proxy=http://" + proxy_address}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--service", service.api_url(), "http://a.example/"});
    const ProcessResult r = run_checker(args, {.environment = c.environment});
    const std::string trace =
        ::testing::PrintToString(c.args) + ::testing::PrintToString(c.environment);
    EXPECT_EQ(r.status, 0) << trace << r.err;
    EXPECT_EQ(r.out, c.via_proxy ? "http://a.example/\tvia proxy\n"
                                 : "http://a.example/\thttp://a.example/\n")
        << trace;
  }
  // The proxy was asked for the service's own URL.
  ASSERT_FALSE(proxy.requests().empty());
  EXPECT_EQ(proxy.requests()[0].path, service.api_url());
}

// A proxy URL's user name and password go to the proxy as Basic credentials and never show on
// standard error; the command line takes none.
TEST_F(CheckerTest, SendsTheProxyCredentialsOfTheEnvironmentAndNeverShowsThePassword) {
  RecordingServer service;
  testing_support::LoopbackServer proxy;
  proxy.answer_json(R"({"msg":"via proxy"})");
  const std::string at = "@127.0.0.1:" + std::to_string(proxy.port());
  // "user:s3cr;t" in Base64.
  const ProcessResult r = run_checker({"--service", service.api_url(), "http://a.example/"},
                                      {.environment = {"http_proxy=http://user:s3cr;t" + at}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "http://a.example/\tvia proxy\n");
  const std::vector<testing_support::RecordedRequest> asked = proxy.requests();
  ASSERT_EQ(asked.size(), 1u);
  const auto authorization = asked[0].headers.find("Proxy-Authorization");
  ASSERT_NE(authorization, asked[0].headers.end());
  EXPECT_EQ(authorization->second, "Basic dXNlcjpzM2NyO3Q=");
  EXPECT_TRUE(service.forms().empty());

  const struct {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    int status;
  } failures[] = {
      {{}, {"http_proxy=socks5://user:s3cr;t" + at}, 2},
      {{}, {"http_proxy=http://user:s3cr;t@127.0.0.1:1"}, 1},  // the proxy cannot be reached
      {{"--proxy", "http://user:s3cr;t" + at}, {}, 2},
      {{"--proxy", "http://user:s3cr;t@"}, {}, 2},
  };
  for (const auto& c : failures) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--service", service.api_url(), "http://a.example/"});
    const ProcessResult failed = run_checker(args, {.environment = c.environment});
    const std::string trace =
        ::testing::PrintToString(args) + ::testing::PrintToString(c.environment);
    EXPECT_EQ(failed.status, c.status) << trace << failed.err;
    EXPECT_FALSE(failed.err.empty()) << trace;
    EXPECT_EQ(failed.err.find("s3cr"), std::string::npos) << trace << failed.err;
  }
}

// An IPv6 address in brackets works wherever a host name does: the service, the proxy, and
// no_proxy.
TEST_F(CheckerTest, ReachesServiceAndProxyAtAnIpv6Address) {
  if (!testing_support::has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback (::1)";
  RecordingServer service("::1");
  testing_support::LoopbackServer proxy("::1");
  proxy.answer_json(R"({"msg":"via proxy"})");
  const std::string proxy_url = "http://[::1]:" + std::to_string(proxy.port());
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    bool via_proxy;
  } cases[] = {
      {{}, {}, false},
      {{"--proxy", proxy_url}, {}, true},
      {{}, {"http_proxy=" + proxy_url}, true},
      {{}, {"http_proxy=" + proxy_url, "no_proxy=::1"}, false},
      {{}, {"http_proxy=" + proxy_url, "no_proxy=[::1]"}, false},
      {{}, {"http_proxy=" + proxy_url, "NO_PROXY=::1/128"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--service", service.api_url(), "http://a.example/"});
    const ProcessResult r = run_checker(args, {.environment = c.environment});
    const std::string trace =
        ::testing::PrintToString(args) + ::testing::PrintToString(c.environment);
    EXPECT_EQ(r.status, 0) << trace << r.err;
    EXPECT_EQ(r.out, c.via_proxy ? "http://a.example/\tvia proxy\n"
                                 : "http://a.example/\thttp://a.example/\n")
        << trace;
  }
  ASSERT_FALSE(proxy.requests().empty());
  EXPECT_EQ(proxy.requests()[0].path, service.api_url());
  EXPECT_EQ(service.forms().size(), 4u);
}

// An answer of 408, 429, 500, 502, 503 or 504 is asked again, whatever its body, up to --retry
// times, after its Retry-After (seconds, or a date in any of HTTP's three forms) or the delay,
// and never past --timeout or --retry-max-time; with --retry a last refusal is a failure even
// with a JSON body, and without --retry such a body is shown, as the window shows it.
TEST_F(CheckerTest, RetriesWhenTheServiceAsksWithinTheTimeout) {
  constexpr char kText[] = "busy";
  constexpr char kJson[] = R"({"msg":"busy"})";
  const struct {
    int status;
    std::string retry_after;
    const char* body;
    int refusals;  // answers of `status` before a JSON answer of "ok"
    std::vector<std::string> args;
    int requests;
    std::string outcome;  // the message written, or the reason told on standard error
    bool answered;
    std::string header = "Retry-After";  // its name as the service spells it
  } cases[] = {
      {503, "0", kText, 1, {}, 1, "error status 503", false},
      {503, "0", kText, 2, {"--retry", "2"}, 3, "ok", true},
      {429, "0", kText, 1, {"--retry", "5"}, 2, "ok", true},
      {503, "0", kText, 1, {"--retry", "1"}, 2, "ok", true, "retry-after"},  // a name in any case
      {503, "", kText, 1, {"--retry", "2", "--retry-delay", "0.05"}, 2, "ok", true},
      {500, "0", kText, 1, {"--retry", "2"}, 2, "ok", true},
      {502, "0", kJson, 3, {"--retry", "2"}, 3, "error status 502", false},
      {404, "0", kText, 1, {"--retry", "2"}, 1, "error status 404", false},  // not transient
      {503, "2", kText, 1, {"--retry", "3", "--retry-max-time", "1"}, 1, "error status 503", false},
      {503, "5", kText, 1, {"--retry", "3", "--timeout", "1"}, 1, "error status 503", false},
      // Dates in the past: ask again at once.
      {503, "Sun, 06 Nov 1994 08:49:37 GMT", kText, 1, {"--retry", "1"}, 2, "ok", true},
      {429, "Sunday, 06-Nov-94 08:49:37 GMT", kText, 1, {"--retry", "1"}, 2, "ok", true},
      {503, "Sun Nov  6 08:49:37 1994", kText, 1, {"--retry", "1"}, 2, "ok", true},
      // A JSON body: retried with --retry, a failure when the tries run out, shown without.
      {429, "0", kJson, 1, {"--retry", "2"}, 2, "ok", true},
      {503, "Sun Nov  6 08:49:37 1994", kJson, 1, {"--retry", "1"}, 2, "ok", true},
      {503, "0", kJson, 3, {"--retry", "2"}, 3, "error status 503", false},
      {503, "0", kJson, 1, {}, 1, "busy", true},
  };
  for (const auto& c : cases) {
    testing_support::HttplibServer server;
    std::atomic<int> requests = 0;
    server.server().Post("/safeurl/api/", [&](const httplib::Request&, httplib::Response& res) {
      if (requests++ < c.refusals) {
        res.status = c.status;
        if (!c.retry_after.empty()) res.set_header(c.header, c.retry_after);
        res.set_content(c.body, c.body == kJson ? "application/json" : "text/plain");
      } else {
        res.set_content(R"({"msg":"ok"})", "application/json");
      }
    });
    server.start();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--service", server.url("/safeurl/api/"), "http://a.example/"});
    const ProcessResult r = run_checker(args);
    const std::string trace = std::to_string(c.status) + " " + c.header + ": " + c.retry_after +
                              " " + c.body + " " + ::testing::PrintToString(c.args);
    EXPECT_EQ(requests.load(), c.requests) << trace;
    if (c.answered) {
      EXPECT_EQ(r.status, 0) << trace << r.err;
      EXPECT_EQ(r.out, "http://a.example/\t" + c.outcome + "\n") << trace;
    } else {
      const std::string reason =
          "service 127.0.0.1:" + std::to_string(server.port()) + ": " + c.outcome;
      EXPECT_EQ(r.status, 1) << trace;
      EXPECT_EQ(r.out, "http://a.example/\t\t" + reason + "\n") << trace;
      EXPECT_EQ(r.err, "safeurl-check: http://a.example/: " + reason + "\n") << trace;
    }
  }
}

// --retry-connrefused asks again while the service is not there yet: here it starts after the
// first tries were refused, and every URL is answered. Without it the refusal is final.
TEST_F(CheckerTest, RetriesARefusedConnectionUntilTheServiceComesBack) {
  const std::string port = std::to_string(testing_support::closed_port());
  const std::string service = "http://127.0.0.1:" + port + "/safeurl/api/";
  const ProcessResult once =
      run_checker({"--retry", "3", "--service", service, "http://a.example/"});
  EXPECT_EQ(once.status, 1);
  EXPECT_EQ(once.out, "http://a.example/\t\tservice 127.0.0.1:" + port + ": cannot connect\n");

  ChildProcess child(
      {SAFEURL_CHECK_EXECUTABLE, "--retry", "20", "--retry-connrefused", "--retry-delay", "0.1",
       "-j", "2", "--service", service, "http://www.example.com/", "mail.blocked.example"},
      {.unset = {"SAFEURL_PASSWORD", "http_proxy", "all_proxy", "ALL_PROXY"}});
  ASSERT_TRUE(child.started());
  std::this_thread::sleep_for(300ms);
  const standin::ServiceProcess late(SAFEURL_SERVICE_EXECUTABLE, {"--port", port});
  ASSERT_TRUE(late.ok());
  const ProcessResult r = child.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "http://www.example.com/\t域名正常：www.example.com\n"
            "mail.blocked.example\t域名已被拦截：mail.blocked.example\n");
}

// The service and the user may come from the environment, an option winning over each; --help
// and --version name the service in use. "-" is standard input where a file is expected: the
// password file (its first line, the URLs after it) and, among the URLs, those it holds.
TEST_F(CheckerTest, TakesSettingsFromTheEnvironmentAndDashForStandardInput) {
  RecordingServer recorder;
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(testing_support::closed_port()) + "/safeurl/api/";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    std::string input;
    std::vector<std::string> urls;  // as the service was asked, in order
    std::string user, password;
  } cases[] = {
      {{"http://a.example/"},
       {"SAFEURL_SERVICE=" + recorder.api_url()},
       "",
       {"http://a.example/"},
       build::kDemoUser,
       build::kDemoPassword},
      {{"--service", recorder.api_url(), "http://a.example/"},
       {"SAFEURL_SERVICE=" + closed, "SAFEURL_USER=gina", "SAFEURL_PASSWORD=pw-env-61"},
       "",
       {"http://a.example/"},
       "gina",
       "pw-env-61"},
      {{"--service", recorder.api_url(), "--user", "hal", "--password-file", "-"},
       {},
       "pw-stdin-7d\nhttp://a.example/\nhttp://b.example/\n",
       {"http://a.example/", "http://b.example/"},
       "hal",
       "pw-stdin-7d"},
      {{"--service", recorder.api_url(), "http://x.example/", "-", "http://z.example/", "-"},
       {},
       "http://y1.example/\nhttp://y2.example/\n",
       {"http://x.example/", "http://y1.example/", "http://y2.example/", "http://z.example/"},
       build::kDemoUser,
       build::kDemoPassword},
  };
  std::size_t asked = 0;
  for (const auto& c : cases) {
    const ProcessResult r = run_checker(c.args, {.input = c.input, .environment = c.environment});
    const std::string trace = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << trace << r.err;
    const std::vector<Form> forms = recorder.forms();
    ASSERT_EQ(forms.size(), asked + c.urls.size()) << trace;
    for (std::size_t i = 0; i < c.urls.size(); ++i) {
      EXPECT_EQ(forms[asked + i].at("url"), c.urls[i]) << trace;
      EXPECT_EQ(forms[asked + i].at("username"), c.user) << trace;
      EXPECT_EQ(forms[asked + i].at("password"), c.password) << trace;
    }
    asked = forms.size();
  }
  const std::vector<std::string> environment = {"SAFEURL_SERVICE=" + recorder.api_url()};
  const ProcessResult help = run_checker({"--help"}, {.environment = environment});
  EXPECT_NE(help.out.find("Service in use: " + recorder.api_url() + "\n"), std::string::npos)
      << help.out;
  const ProcessResult version = run_checker({"-V"}, {.environment = environment});
  EXPECT_TRUE(version.out.ends_with(" (service " + recorder.api_url() + ")\n")) << version.out;
}

// On a terminal the run ends with a summary that stays; -s leaves out the progress and the
// summary; -v tells each request on standard error, never with the password.
TEST_F(CheckerTest, SummarisesOnATerminalAndTellsEachRequestWhenVerbose) {
  RecordingServer recorder;
  const std::vector<std::string> urls = {"http://a.example/", "http://b.example/status/500"};
  const auto on_terminal = [&](const std::vector<std::string>& options) {
    std::vector<std::string> argv = {SAFEURL_CHECK_EXECUTABLE, "--service", recorder.api_url()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), urls.begin(), urls.end());
    ChildProcess child(argv, {.unset = {"SAFEURL_PASSWORD"}, .terminal = true});
    EXPECT_TRUE(child.started());
    return child.wait();
  };
  const ProcessResult shown = on_terminal({});
  EXPECT_EQ(shown.status, 1);
  const std::size_t summary = shown.terminal.find("2 checked, 1 failed, ");
  ASSERT_NE(summary, std::string::npos) << shown.terminal;
  EXPECT_NE(shown.terminal.find(" s\r\n", summary), std::string::npos) << shown.terminal;
  const ProcessResult silent = on_terminal({"-s"});
  EXPECT_EQ(silent.status, 1);
  EXPECT_EQ(silent.terminal.find("checked"), std::string::npos) << silent.terminal;
  EXPECT_NE(silent.terminal.find("safeurl-check: http://b.example/status/500: "), std::string::npos)
      << silent.terminal;

  const ProcessResult verbose =
      run_checker({"-v", "--service", recorder.api_url(), "--user", "ivy", urls[0], urls[1]},
                  {.environment = {"SAFEURL_PASSWORD=pw-verbose-90"}});
  EXPECT_EQ(verbose.status, 1);
  const std::string asked = "safeurl-check: POST " + recorder.api_url() + " url=";
  EXPECT_NE(verbose.err.find(asked + urls[0] + ": 200\n"), std::string::npos) << verbose.err;
  EXPECT_NE(verbose.err.find(asked + urls[1] + ": 500\n"), std::string::npos) << verbose.err;
  EXPECT_EQ(verbose.err.find("pw-verbose-90"), std::string::npos) << verbose.err;
}

// A proxy that cannot be reached, or that refuses the query (plain and through CONNECT), is
// named as the one that failed, with its status, not blamed on the service.
TEST_F(CheckerTest, NamesTheProxyThatFailed) {
  const auto& certificates = testing_support::certificates();
  testing_support::LoopbackServer plain;
  testing_support::LoopbackServer tls(
      testing_support::TlsFiles{certificates.server_cert, certificates.server_key});
  testing_support::Tinyproxy proxy(static_cast<std::uint16_t>(tls.port()), "user pass");
  ASSERT_TRUE(proxy.running());
  const std::string closed = "127.0.0.1:" + std::to_string(testing_support::closed_port());
  const std::string refusing = "127.0.0.1:" + std::to_string(proxy.port());
  const struct {
    std::string service, proxy, reason;
  } cases[] = {
      {plain.url(), closed, "proxy " + closed + ": cannot connect"},
      {plain.url(), refusing, "proxy " + refusing + ": refused (407)"},
      {tls.url(), refusing, "proxy " + refusing + ": refused (407)"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run_checker({"--cacert", certificates.ca_file, "--proxy", c.proxy,
                                         "--service", c.service, "http://a.example/"});
    EXPECT_EQ(r.status, 1) << c.service;
    EXPECT_EQ(r.err, "safeurl-check: http://a.example/: " + c.reason + "\n") << c.service;
  }
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_TRUE(tls.requests().empty());
}

// --fail makes a status of 400 or more a failure, its answer still in the JSON line; without it
// a JSON body is shown whatever its status, as the window shows it.
TEST_F(CheckerTest, FailMakesAnErrorStatusAFailure) {
  testing_support::LoopbackServer server;
  const std::string at = "service 127.0.0.1:" + std::to_string(server.port()) + ": ";
  const struct {
    int status;
    std::vector<std::string> args;
    std::string out;
    int exit_status;
  } cases[] = {
      {404, {"--fail"}, "u\t\t" + at + "error status 404\n", 1},
      {503, {"--fail"}, "u\t\t" + at + "error status 503\n", 1},
      {503, {}, "u\tno\n", 0},
      {200, {"--fail"}, "u\tno\n", 0},
      {404,
       {"--fail", "--json"},
       R"({"url":"u","error":")" + at +
           R"(error status 404","status":404,"answer":{"msg":"no"}})"
           "\n",
       1},
  };
  for (const auto& c : cases) {
    server.answer(c.status, R"({"msg":"no"})");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--service", server.url(), "u"});
    const ProcessResult r = run_checker(args);
    const std::string trace = std::to_string(c.status) + ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << trace;
    EXPECT_EQ(r.status, c.exit_status) << trace;
  }
}

// --rate holds all jobs together to N queries a second: ten queries at 20 a second start nine
// intervals of 50 ms apart, however many jobs run them. The server sees them arrive with each
// query's own set-up added, which for the first (a new connection, under a sanitizer) can take
// tens of milliseconds more; unlimited, the ten arrive within a few milliseconds.
TEST_F(CheckerTest, RateHoldsAllJobsTogether) {
  testing_support::HttplibServer server;
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  server.server().Post("/safeurl/api/", [&](const httplib::Request&, httplib::Response& res) {
    {
      const std::lock_guard lock(mutex);
      arrivals.push_back(std::chrono::steady_clock::now());
    }
    res.set_content(R"({"msg":"ok"})", "application/json");
  });
  server.start();
  std::string input;
  for (int i = 0; i < 10; ++i) input += "http://h" + std::to_string(i) + ".example/\n";
  const ProcessResult r = run_checker(
      {"--rate", "20", "-j", "8", "--service", server.url("/safeurl/api/")}, {.input = input});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::lock_guard lock(mutex);
  ASSERT_EQ(arrivals.size(), 10u);
  EXPECT_GE(arrivals.back() - arrivals.front(), 9 * 50ms - 150ms);
}

// A password file that others can read works, with a warning as ssh gives; so does an empty
// one, whose empty password is sent with a warning rather than without a word.
TEST_F(CheckerTest, WarnsAboutAPasswordFileOthersCanReadOrThatIsEmpty) {
  using std::filesystem::perms;
  const testing_support::TempDir dir("checker-test-");
  const std::string file = dir.path() + "/pw";
  const std::string readable = "safeurl-check: warning: the password file " + file +
                               " can be read by other users (chmod 600 " + file + ")\n";
  const std::string empty =
      "safeurl-check: warning: the password file " + file + " gives an empty password\n";
  const struct {
    std::string content;
    perms mode;
    std::string password, err;
  } cases[] = {
      {"pw-5e1b\n", perms::owner_read | perms::owner_write, "pw-5e1b", ""},
      {"pw-5e1b\n", perms::owner_read | perms::group_read | perms::others_read, "pw-5e1b",
       readable},
      {"", perms::owner_read, "", empty},
      {"\r\nsecond line\n", perms::owner_read, "", empty},
      {"", perms::owner_read | perms::others_read, "", readable + empty},
  };
  for (const auto& c : cases) {
    RecordingServer recorder;
    std::filesystem::remove(file);
    std::ofstream(file) << c.content;
    std::filesystem::permissions(file, c.mode);
    const ProcessResult r = run_checker({"--service", recorder.api_url(), "--user", "dana",
                                         "--password-file", file, "http://a.example/"});
    const std::string trace = ::testing::PrintToString(c.content);
    EXPECT_EQ(r.status, 0) << trace << r.err;
    EXPECT_EQ(r.err, c.err) << trace;
    ASSERT_EQ(recorder.forms().size(), 1u) << trace;
    EXPECT_EQ(recorder.forms()[0].at("password"), c.password) << trace;
  }
}

// A service whose certificate comes from a private authority, trusted by --cacert or --capath.
TEST_F(CheckerTest, TrustsAPrivateAuthorityGivenByCacertOrCapath) {
  const auto& certificates = testing_support::certificates();
  testing_support::LoopbackServer server(
      testing_support::TlsFiles{certificates.server_cert, certificates.server_key});
  server.answer_json(R"({"msg":"ok"})");
  const testing_support::TempDir dir("checker-test-");
  std::filesystem::copy_file(certificates.ca_file, dir.path() + "/ca.pem");
  ChildProcess rehash({"/usr/bin/openssl", "rehash", dir.path()});
  ASSERT_EQ(rehash.wait().status, 0);
  const std::string service = server.url();
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  for (const auto& trust : std::vector<std::vector<std::string>>{{"--cacert", certificates.ca_file},
                                                                 {"--capath", dir.path()}}) {
    std::vector<std::string> args = trust;
    args.insert(args.end(), {"--service", service, "http://a.example/"});
    const ProcessResult r = run_checker(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "http://a.example/\tok\n");
  }
  const ProcessResult untrusted = run_checker({"--service", service, "http://a.example/"});
  EXPECT_EQ(untrusted.err, "safeurl-check: http://a.example/: service " + address +
                               ": certificate not accepted\n");
}

TEST_F(CheckerTest, ExitStatusOneWhenTheServiceCannotBeReached) {
  const ProcessResult r =
      run_checker({"--service", "http://127.0.0.1:1/safeurl/api/", "http://a.example/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "http://a.example/\t\tservice 127.0.0.1:1: cannot connect\n");
  EXPECT_EQ(r.err, "safeurl-check: http://a.example/: service 127.0.0.1:1: cannot connect\n");
}

TEST_F(CheckerTest, KeepsTheInputOrderUnderEightJobs) {
  RecordingServer recorder;
  std::string input, expected;
  for (int i = 0; i < 64; ++i) {
    // Within each group of five the later URLs are answered first.
    const std::string url =
        "http://h" + std::to_string(i) + ".example/slow/" + std::to_string((4 - i % 5) * 15);
    input += url + "\n";
    expected.append(url).append("\t").append(url).append("\n");
  }
  const ProcessResult r =
      run_checker({"-j", "8", "--service", recorder.api_url()}, {.input = input});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_GT(recorder.most_in_flight(), 1);
  EXPECT_LE(recorder.most_in_flight(), 8);
}

// Sixty-four jobs against the stand-in: every query is answered well within a time-out shorter
// than the service's keep-alive time-out, so none waited for a kept connection of another job to
// be let go.
TEST_F(CheckerTest, SixtyFourJobsAgainstTheStandInAreAllAnsweredWithoutWaiting) {
  std::string input, expected;
  for (int i = 0; i < 256; ++i) {
    std::string host = "h";  // built by appends: GCC 12's release build misreads "h" + string
    host += std::to_string(i);
    host += ".example";
    input += "http://" + host + "/\n";
    expected.append("http://").append(host).append("/\t域名正常：").append(host).append("\n");
  }
  const ProcessResult r =
      run_checker({"-j", "64", "--timeout", "4", "--service", service_url()}, {.input = input});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_EQ(r.out, expected);
}

TEST_F(CheckerTest, MessageControlCharactersAreEscapedInPlainOutput) {
  RecordingServer recorder;  // its message is the URL, which here holds a tab and an escape
  const ProcessResult r =
      run_checker({"--service", recorder.api_url(), "http://a.example/\t\x1b[2J"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "http://a.example/\\x09\\x1B[2J\thttp://a.example/\\x09\\x1B[2J\n");
}

// Built with a sanitizer, the checker reserves terabytes of shadow memory and starts threads of
// its own: it cannot run under an address-space limit, and a thread limit counts differently.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The lines of a --json run of `urls`: one per URL in order, each an answer or a failure whose
// reason is running out of memory, before the query went or after. Returns how many were
// answered.
int expect_a_line_per_url(const ProcessResult& r, const std::vector<std::string>& urls,
                          const std::string& trace) {
  const std::vector<std::string> lines = lines_of(r.out);
  EXPECT_EQ(lines.size(), urls.size()) << trace << r.err.substr(0, 500);
  int answered = 0;
  for (std::size_t i = 0; i < std::min(lines.size(), urls.size()); ++i) {
    const nlohmann::json line = nlohmann::json::parse(lines[i], nullptr, false);
    EXPECT_EQ(line.value("url", ""), urls[i]) << trace << lines[i];
    if (line.contains("msg")) {
      ++answered;
    } else {
      const std::string error = line.value("error", "");
      EXPECT_TRUE(error == "not enough memory for the answer" ||
                  error == "not enough memory to send the query")
          << trace << lines[i];
    }
  }
  return answered;
}

// Under an address-space limit many jobs fit: the threads' stacks and malloc's arenas are kept
// small. Lower, a batch is still answered line for line, the lines that fail saying that memory
// ran out, and the run never aborts.
TEST_F(CheckerTest, AnswersEveryLineUnderAnAddressSpaceLimit) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
  std::vector<std::string> urls;
  std::string input;
  for (int i = 0; i < 1000; ++i) {
    urls.push_back("http://h" + std::to_string(i) + ".example/");
    input += urls.back() + "\n";
  }
  const struct {
    int jobs;
    int mib;
    bool in_full;  // every URL answered
  } cases[] = {
      {16, 128, false}, {64, 128, false}, {16, 256, true}, {64, 256, false}, {64, 512, true}};
  for (const auto& c : cases) {
    const ProcessResult r = run_checker(
        {"--json", "-j", std::to_string(c.jobs), "--service", service_url()}, {.input = input},
        {"/bin/sh", "-c", "ulimit -v " + std::to_string(c.mib * 1024) + " && exec \"$0\" \"$@\""});
    const std::string trace = "-j " + std::to_string(c.jobs) + " at " + std::to_string(c.mib) +
                              " MiB: " + r.err.substr(0, 300);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << trace << " exit status " << r.status;
    const int answered = expect_a_line_per_url(r, urls, trace);
    if (c.in_full) {
      EXPECT_EQ(answered, 1000) << trace;
      EXPECT_EQ(r.status, 0) << trace;
    }
  }
}

// At a thread limit the checker runs the jobs it could start, says so once, and answers: the
// layer's own thread still finds its place. The checker runs as a user of its own, so that
// only its threads count.
TEST_F(CheckerTest, AnswersWithTheJobsThatCouldStartAtAThreadLimit) {
  if (geteuid() != 0) GTEST_SKIP() << "running as a user of its own needs root";
  if (kSanitized) GTEST_SKIP() << "a sanitizer starts threads of its own";
  std::string input;
  for (int i = 0; i < 100; ++i) input += "http://h" + std::to_string(i) + ".example/\n";
  const struct {
    int jobs, threads;
    bool told;
  } cases[] = {{16, 8, true}, {4, 4, true}, {1, 2, false}};
  for (const auto& c : cases) {
    const std::string uid = std::to_string(40000 + getpid() % 20000);
    const ProcessResult r =
        run_checker({"-j", std::to_string(c.jobs), "--service", service_url()}, {.input = input},
                    {"/usr/bin/prlimit", "--nproc=" + std::to_string(c.threads), "/usr/bin/setpriv",
                     "--reuid=" + uid, "--regid=" + uid, "--clear-groups"});
    const std::string trace = "-j " + std::to_string(c.jobs) + " at " + std::to_string(c.threads) +
                              " threads: " + r.err.substr(0, 300);
    EXPECT_EQ(r.status, 0) << trace;
    EXPECT_EQ(lines_of(r.out).size(), 100u) << trace;
    EXPECT_EQ(r.out.find("\t\t"), std::string::npos) << trace << "a URL failed";
    const std::vector<std::string> told = lines_of(r.err);
    ASSERT_EQ(told.size(), c.told ? 1u : 0u) << trace;
    if (c.told) {
      EXPECT_TRUE(told[0].starts_with("safeurl-check: warning: the system let ")) << told[0];
    }
  }
}

// The account each password source gives, as the service receives it.
TEST_F(CheckerTest, TakesThePasswordFromItsSourcesAndNeverFromTheCommandLine) {
  const std::string file =
      (std::filesystem::temp_directory_path() / ("safeurl-check-pw-" + std::to_string(getpid())))
          .string();
  std::ofstream(file) << "file-pw-9f3a\r\nsecond line is not the password\n";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    std::string user, password;
  } cases[] = {
      {{"--user", "alice", "--password-file", file}, {}, "alice", "file-pw-9f3a"},
      {{"--user", "alice", "--password-file", file},
       {"SAFEURL_PASSWORD=env-pw"},
       "alice",
       "file-pw-9f3a"},
      {{"--user", "bob"}, {"SAFEURL_PASSWORD=env-pw-77c1"}, "bob", "env-pw-77c1"},
      {{}, {}, build::kDemoUser, build::kDemoPassword},
      // The environment's user; an option wins over it.
      {{}, {"SAFEURL_USER=erin", "SAFEURL_PASSWORD=env-pw-3c2e"}, "erin", "env-pw-3c2e"},
      {{"--user", "frank"},
       {"SAFEURL_USER=erin", "SAFEURL_PASSWORD=env-pw-3c2e"},
       "frank",
       "env-pw-3c2e"},
  };
  for (const auto& c : cases) {
    RecordingServer recorder;
    recorder.hold();
    std::vector<std::string> argv = {SAFEURL_CHECK_EXECUTABLE, "--service", recorder.api_url()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("http://a.example/");
    ChildProcess child(argv, {.environment = c.environment});
    ASSERT_TRUE(child.started());
    // While its request is held, the running process's command line holds no password.
    ASSERT_TRUE(recorder.wait_for_requests(1));
    std::ifstream cmdline("/proc/" + std::to_string(child.pid()) + "/cmdline", std::ios::binary);
    const std::string seen((std::istreambuf_iterator<char>(cmdline)), {});
    EXPECT_NE(seen.find("http://a.example/"), std::string::npos) << "read the right process";
    EXPECT_EQ(seen.find(c.password), std::string::npos) << c.password;
    recorder.release();
    const ProcessResult r = child.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(recorder.forms().size(), 1u);
    EXPECT_EQ(recorder.forms()[0].at("username"), c.user);
    EXPECT_EQ(recorder.forms()[0].at("password"), c.password);
  }
  std::filesystem::remove(file);
}

// While it holds a password the checker is not dumpable: no core file, and its memory is closed
// to other processes of its user. The kernel shows it as /proc/<pid>/ entries owned by root
// rather than by the process's user, so the checker runs as a user other than root (as nobody
// when the test runs as root).
TEST_F(CheckerTest, MakesNoCoreDumpWhileItHoldsAPassword) {
  RecordingServer recorder;
  recorder.hold();
  std::vector<std::string> argv = {SAFEURL_CHECK_EXECUTABLE, "--service", recorder.api_url(),
                                   "http://a.example/"};
  if (geteuid() == 0) {
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  ChildProcess child(argv, {.unset = {"SAFEURL_PASSWORD"}});
  ASSERT_TRUE(child.started());
  if (!recorder.wait_for_requests(1)) {
    recorder.release();
    const ProcessResult r = child.wait();
    GTEST_SKIP() << "the checker cannot run as another user here: " << r.err;
  }
  struct stat status {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(child.pid()) + "/environ").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0u) << "the checker is dumpable";
  recorder.release();
  EXPECT_EQ(child.wait().status, 0);
}

TEST_F(CheckerTest, PromptsForThePasswordOnTheTerminalWithoutEchoAndShowsProgressThere) {
  RecordingServer recorder;
  ChildProcess child({SAFEURL_CHECK_EXECUTABLE, "--service", recorder.api_url(), "--user", "carol",
                      "http://a.example/", "http://b.example/status/500"},
                     {.unset = {"SAFEURL_PASSWORD"}, .terminal = true});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.read_terminal_until("Password for carol: "));
  child.type("typed-pw-41d0\n");
  const ProcessResult r = child.wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "http://a.example/\thttp://a.example/\n");
  EXPECT_EQ(r.terminal.find("typed-pw-41d0"), std::string::npos) << r.terminal;
  EXPECT_NE(r.terminal.find("2/2 checked, 1 failed"), std::string::npos) << r.terminal;
  EXPECT_NE(r.terminal.find("safeurl-check: http://b.example/status/500: "), std::string::npos);
  ASSERT_EQ(recorder.forms().size(), 2u);
  EXPECT_EQ(recorder.forms()[0].at("password"), "typed-pw-41d0");
}

}  // namespace
}  // namespace safeurl
