// What web_request puts on the wire, recorded byte for byte by a raw loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "capture_server.h"
#include "safeurl/http/web_request.h"

namespace safeurl {
namespace {

using testing_support::CaptureServer;
using testing_support::http_response;
using testing_support::parse_request;
using testing_support::ParsedRequest;

bool has_name(const std::string& line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

std::vector<std::string> lines_named(const ParsedRequest& r, std::string_view name) {
  std::vector<std::string> out;
  for (const std::string& l : r.header_lines) {
    if (has_name(l, name)) out.push_back(l);
  }
  return out;
}

// The header lines besides the three the platform adds (Host, User-Agent, Content-Length).
std::vector<std::string> caller_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (!has_name(l, "Host") && !has_name(l, "User-Agent") && !has_name(l, "Content-Length")) {
      out.push_back(l);
    }
  }
  return out;
}

std::vector<std::string> split_block(const std::string& block) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (!block.empty()) {
    const std::size_t at = block.find("\r\n", from);
    out.push_back(block.substr(from, at - from));
    if (at == std::string::npos) break;
    from = at + 2;
  }
  return out;
}

// The one request the server received.
ParsedRequest only_request(const CaptureServer& server) {
  const std::vector<std::string> raw = server.requests();
  EXPECT_EQ(raw.size(), 1u);
  return raw.empty() ? ParsedRequest{} : parse_request(raw.front());
}

TEST(WebRequestWire, FormPostGoesOutAsDescribed) {
  CaptureServer server(http_response("200 OK", R"({"msg":"ok"})"));
  const std::string url = server.url("/safeurl/api/");
  const std::string form = "username=demo&password=p%26w&url=http://www.example.com/a?b=1";

  const Bytes answer =
      web_request(url, kPost, form, nullptr, nullptr, nullptr, nullptr, true, nullptr, {}, true);

  EXPECT_EQ(answer.view(), R"({"msg":"ok"})");
  const ParsedRequest r = only_request(server);
  EXPECT_EQ(r.request_line, "POST /safeurl/api/ HTTP/1.1");
  const std::vector<std::string> expected_block = {
      "Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
      "Content-Type: application/x-www-form-urlencoded"};
  EXPECT_EQ(caller_lines(r.header_lines), expected_block);
  EXPECT_EQ(lines_named(r, "Host"),
            std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(server.port())});
  EXPECT_EQ(lines_named(r, "User-Agent"),
            std::vector<std::string>{std::string("User-Agent: ") + kDefaultUserAgent});
  EXPECT_EQ(lines_named(r, "Content-Length"),
            std::vector<std::string>{"Content-Length: " + std::to_string(form.size())});
  EXPECT_EQ(r.header_lines.size(), 7u);
  EXPECT_EQ(r.body, form);
}

struct MethodCase {
  int code;
  const char* verb;
  bool sends_body;
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.code; }

class WebRequestMethods : public testing::TestWithParam<MethodCase> {};

TEST_P(WebRequestMethods, VerbBodyAndContentType) {
  const MethodCase& c = GetParam();
  CaptureServer server(http_response("200 OK", "ok"));
  Bytes body_bytes;
  web_request(server.url("/m?x=1"), c.code, "b=1&c=2", nullptr, nullptr, nullptr, nullptr, false,
              &body_bytes);

  const ParsedRequest r = only_request(server);
  EXPECT_EQ(r.request_line, std::string(c.verb) + " /m?x=1 HTTP/1.1");
  EXPECT_EQ(r.body, c.sends_body ? "b=1&c=2" : "");
  EXPECT_EQ(lines_named(r, "Content-Length").size(), c.sends_body ? 1u : 0u);
  // The form content type is a default of POST only.
  EXPECT_EQ(lines_named(r, "Content-Type").size(), c.code == kPost ? 1u : 0u);
  // The text body is written back as bytes for every method that sends one.
  EXPECT_EQ(body_bytes.view(), c.sends_body ? "b=1&c=2" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebRequestMethods,
    testing::Values(MethodCase{0, "GET", false}, MethodCase{1, "POST", true},
                    MethodCase{2, "HEAD", true}, MethodCase{3, "PUT", true},
                    MethodCase{4, "OPTIONS", true}, MethodCase{5, "DELETE", true},
                    MethodCase{6, "TRACE", true}, MethodCase{7, "CONNECT", true},
                    MethodCase{8, "GET", false}, MethodCase{-1, "GET", false}));

TEST(WebRequestWire, NonEmptyBodyBytesWinOverTheTextBody) {
  CaptureServer server(http_response("200 OK", "ok"));
  const std::string raw(
      "\x00\x01\xff"
      "z\r\n",
      6);
  Bytes body_bytes = Bytes::of(raw);
  web_request(server.url("/"), kPut, "text body", nullptr, nullptr, nullptr, nullptr, false,
              &body_bytes);
  EXPECT_EQ(only_request(server).body, raw);
  EXPECT_EQ(body_bytes.view(), raw);
}

TEST(WebRequestWire, GetSendsNoBodyAndLeavesBodyBytesAlone) {
  CaptureServer server(http_response("200 OK", "ok"));
  Bytes body_bytes = Bytes::of("kept");
  web_request(server.url("/"), kGet, "text", nullptr, nullptr, nullptr, nullptr, false,
              &body_bytes);
  const ParsedRequest r = only_request(server);
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(lines_named(r, "Content-Length").empty());
  EXPECT_EQ(body_bytes.view(), "kept");
}

struct BlockCase {
  const char* name;
  const char* headers;
  int method;
  std::optional<bool> complete;
  std::optional<bool> normalize;
  const char* sent;   // the block as sent; "{url}" stands for the URL
  const char* agent;  // the one User-Agent value on the wire
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class WebRequestHeaderBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(WebRequestHeaderBlock, CompletesNormalisesAndSends) {
  const BlockCase& c = GetParam();
  CaptureServer server(http_response("200 OK", "ok"));
  // The scheme in capitals: the Referer carries the URL exactly as given.
  const std::string url = "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/Some/Path?q=A";
  std::string sent = c.sent;
  for (std::size_t at; (at = sent.find("{url}")) != std::string::npos;) sent.replace(at, 5, url);

  Text headers = c.headers;
  web_request(url, c.method, "b=1", nullptr, nullptr, &headers, nullptr, false, nullptr, {}, {},
              c.complete, c.normalize);

  EXPECT_EQ(headers.str(), sent);
  const ParsedRequest r = only_request(server);
  EXPECT_EQ(r.request_line,
            std::string(c.method == kPost ? "POST" : "GET") + " /Some/Path?q=A HTTP/1.1");
  EXPECT_EQ(caller_lines(r.header_lines), caller_lines(split_block(sent)));
  EXPECT_EQ(lines_named(r, "User-Agent"),
            std::vector<std::string>{std::string("User-Agent: ") + c.agent});
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebRequestHeaderBlock,
    testing::Values(
        BlockCase{"EmptyGet",
                  "",
                  kGet,
                  {},
                  {},
                  "Accept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn",
                  kDefaultUserAgent},
        BlockCase{"EmptyPost",
                  "",
                  kPost,
                  {},
                  {},
                  "Accept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn\r\n"
                  "Content-Type: application/x-www-form-urlencoded",
                  kDefaultUserAgent},
        BlockCase{"SmallLetterAcceptCounts",
                  "accept: text/html",
                  kGet,
                  {},
                  {},
                  "Accept: text/html\r\nReferer: {url}\r\nAccept-Language: zh-cn",
                  kDefaultUserAgent},
        BlockCase{"NameFoundInsideAnotherName",
                  "X-Referer: a",
                  kGet,
                  {},
                  {},
                  "X-Referer: a\r\nAccept: */*\r\nAccept-Language: zh-cn",
                  kDefaultUserAgent},
        BlockCase{"OwnContentType",
                  "content-type: text/plain",
                  kPost,
                  {},
                  {},
                  "Content-Type: text/plain\r\nAccept: */*\r\nReferer: {url}\r\n"
                  "Accept-Language: zh-cn",
                  kDefaultUserAgent},
        BlockCase{"BothStepsOff", "x-a: 1\r\naccept-language: en", kPost, false, false,
                  "x-a: 1\r\naccept-language: en", kDefaultUserAgent},
        BlockCase{"CompletionWithoutNormalising", "accept-language: en", kGet, true, false,
                  "accept-language: en\r\nAccept: */*\r\nReferer: {url}", kDefaultUserAgent},
        BlockCase{"NormalisingWithoutCompletion", "content-TYPE: a\r\nno colon here", kGet, false,
                  true, "Content-TYPE: a", kDefaultUserAgent},
        BlockCase{"OwnAgent",
                  "User-Agent: Foo",
                  kGet,
                  {},
                  {},
                  "User-Agent: Foo\r\nAccept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn",
                  "Foo"},
        BlockCase{"OwnAgentInSmallLetters",
                  "user-agent: Foo",
                  kGet,
                  {},
                  {},
                  "User-Agent: Foo\r\nAccept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn",
                  "Foo"},
        BlockCase{"AgentLineAmongOthers",
                  "x-a: 1\r\nuser-agent: Foo",
                  kGet,
                  {},
                  {},
                  "X-A: 1\r\nUser-Agent: Foo\r\nAccept: */*\r\nReferer: {url}\r\n"
                  "Accept-Language: zh-cn",
                  "Foo"}),
    [](const testing::TestParamInfo<BlockCase>& row) { return std::string(row.param.name); });

struct CookieLineCase {
  const char* name;
  const char* cookies;
  const char* line;  // the last line of the block as sent; "" for no cookie line
};

void PrintTo(const CookieLineCase& c, std::ostream* os) { *os << c.name; }

class WebRequestCookieLine : public testing::TestWithParam<CookieLineCase> {};

TEST_P(WebRequestCookieLine, AppendedAfterNormalising) {
  const CookieLineCase& c = GetParam();
  CaptureServer server(http_response("200 OK", "ok"));
  Text cookies = c.cookies;
  Text headers = "x-a: 1";
  web_request(server.url("/"), kGet, {}, &cookies, nullptr, &headers);

  const std::vector<std::string> sent = split_block(headers.str());
  const std::vector<std::string> wire = caller_lines(only_request(server).header_lines);
  EXPECT_EQ(wire, sent);
  const std::vector<std::string> base = {"X-A: 1", "Accept: */*", "Referer: " + server.url("/"),
                                         "Accept-Language: zh-cn"};
  std::vector<std::string> expected = base;
  if (*c.line) expected.emplace_back(c.line);
  EXPECT_EQ(sent, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebRequestCookieLine,
    testing::Values(CookieLineCase{"Plain", "a=1; b=2", "Cookie: a=1; b=2"},
                    CookieLineCase{"WithItsName", "Cookie: a=1", "Cookie: a=1"},
                    CookieLineCase{"NameInSmallLetters", "cookie: a=1", "Cookie: cookie: a=1"},
                    CookieLineCase{"NotNormalised", "x=1;y=2", "Cookie: x=1;y=2"},
                    CookieLineCase{"GivenEmpty", "", ""}),
    [](const testing::TestParamInfo<CookieLineCase>& row) { return std::string(row.param.name); });

TEST(WebRequestWire, CookieLineIsTheFirstLineOfAnEmptyBlock) {
  CaptureServer server(http_response("200 OK", "ok"));
  Text cookies = "a=1";
  Text headers;
  web_request(server.url("/"), kGet, {}, &cookies, nullptr, &headers, nullptr, false, nullptr, {},
              {}, false, false);
  EXPECT_EQ(headers.str(), "Cookie: a=1");
  EXPECT_EQ(caller_lines(only_request(server).header_lines),
            std::vector<std::string>{"Cookie: a=1"});
}

class WebRequestRedirectFlag : public testing::TestWithParam<bool> {};

TEST_P(WebRequestRedirectFlag, FollowsOrReturnsTheRedirect) {
  const bool no_redirect = GetParam();
  CaptureServer server(std::vector<CaptureServer::Reply>{
      {http_response("302 Found", "moved", "Location: /second\r\n")},
      {http_response("200 OK", "final")}});
  Text headers_out;
  const Bytes body = web_request(server.url("/first"), kGet, {}, nullptr, nullptr, nullptr,
                                 &headers_out, no_redirect);

  const std::vector<std::string> raw = server.requests();
  if (no_redirect) {
    EXPECT_EQ(body.view(), "moved");
    EXPECT_TRUE(headers_out.view().starts_with("HTTP/1.1 302 Found\r\n"));
    ASSERT_EQ(raw.size(), 1u);
  } else {
    EXPECT_EQ(body.view(), "final");
    EXPECT_TRUE(headers_out.view().starts_with("HTTP/1.1 200 OK\r\n"));
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(parse_request(raw[1]).request_line, "GET /second HTTP/1.1");
  }
  EXPECT_EQ(parse_request(raw[0]).request_line, "GET /first HTTP/1.1");
}

INSTANTIATE_TEST_SUITE_P(Flag, WebRequestRedirectFlag, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& row) {
                           return row.param ? "NoRedirect" : "Follow";
                         });

// A capture server standing in for the proxy shows where each request went and in which form.
TEST(WebRequestWire, ProxyTakesPlainHttpWithTheAbsoluteUrl) {
  CaptureServer proxy(http_response("200 OK", "via proxy"));
  const std::string target = "http://127.0.0.1:9/a?b=1";  // never reached directly
  const Bytes body = web_request(target, kGet, {}, nullptr, nullptr, nullptr, nullptr, false,
                                 nullptr, "127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(body.view(), "via proxy");
  EXPECT_EQ(only_request(proxy).request_line, "GET " + target + " HTTP/1.1");
}

TEST(WebRequestWire, ProxyTunnelsHttpsWithConnect) {
  CaptureServer proxy(http_response("403 Forbidden", ""));
  Text headers_out;
  const Bytes body =
      web_request("HTTPS://127.0.0.1:9/secret", kGet, {}, nullptr, nullptr, nullptr, &headers_out,
                  false, nullptr, "127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(only_request(proxy).request_line, "CONNECT 127.0.0.1:9 HTTP/1.1");
}

}  // namespace
}  // namespace safeurl
