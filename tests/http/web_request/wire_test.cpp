// What web_request puts on the wire, recorded byte for byte by a raw loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "capture_server.h"
#include "safeurl/http/request.h"
#include "safeurl/http/web_request.h"
#include "safeurl/platform/encoding/ascii.h"
#include "tests/platform/wininet/servers.h"

namespace safeurl {
namespace {

using testing_support::CaptureServer;
using testing_support::http_response;
using testing_support::parse_request;
using testing_support::ParsedRequest;

bool has_name(const std::string& line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         platform::encoding::ascii_iequals(std::string_view(line).substr(0, name.size()), name);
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
        // The caller's folded lines stay folded: their blanks are not taken away, and a folded
        // "accept:" is no Accept header that would keep the layer's own away.
        BlockCase{"BothStepsOffKeepALeadingBlank", "x-a: 1\r\n\tx-b: 2\r\n  accept: 3", kPost,
                  false, false, "x-a: 1\r\n\tx-b: 2\r\n  accept: 3", kDefaultUserAgent},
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

// The cookie line is a line of its own even in a block sent as written: a blank in front of
// the cookies does not fold them into the caller's last line.
TEST(WebRequestWire, CookieLineIsALineOfItsOwnInABlockSentAsWritten) {
  CaptureServer server(http_response("200 OK", "ok"));
  Text cookies = "\tCookie: a=1";
  Text headers = " x-a: 1";
  web_request(server.url("/"), kGet, {}, &cookies, nullptr, &headers, nullptr, false, nullptr, {},
              {}, false, false);
  EXPECT_EQ(headers.str(), " x-a: 1\r\n\tCookie: a=1");
  EXPECT_EQ(caller_lines(only_request(server).header_lines),
            (std::vector<std::string>{" x-a: 1", "Cookie: a=1"}));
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

// One proxy is taken, for either scheme; a list, a per-scheme entry or a URL of another scheme
// is refused before anything goes out, with the error that names the forms taken.
struct ProxyFormCase {
  const char* name;
  const char* proxy;  // "{p}" stands for the capture server's 127.0.0.1:<port>
  bool taken;
};

void PrintTo(const ProxyFormCase& c, std::ostream* os) { *os << c.name; }

class WebRequestProxyForm : public testing::TestWithParam<ProxyFormCase> {};

TEST_P(WebRequestProxyForm, TakesOneProxyOnly) {
  const ProxyFormCase& c = GetParam();
  CaptureServer server(http_response("200 OK", "via proxy"));
  std::string proxy = c.proxy;
  for (std::size_t at; (at = proxy.find("{p}")) != std::string::npos;) {
    proxy.replace(at, 3, "127.0.0.1:" + std::to_string(server.port()));
  }
  for (const char* url : {"http://127.0.0.1:9/a", "https://127.0.0.1:9/a"}) {
    const Bytes body =
        web_request(url, kGet, {}, nullptr, nullptr, nullptr, nullptr, false, nullptr, proxy);
    const bool plain = std::string_view(url).starts_with("http:");
    if (c.taken && plain) {
      EXPECT_EQ(body.view(), "via proxy");  // an HTTPS one meets no TLS behind the CONNECT
    }
    Request request;
    request.url = url;
    request.proxy = proxy;
    const WebError error = send(request).error;
    if (c.taken) {
      EXPECT_NE(error, WebError::kProxyForm) << url;
    } else {
      EXPECT_EQ(error, WebError::kProxyForm) << url;
    }
  }
  EXPECT_EQ(server.requests().size(), c.taken ? 4u : 0u);
  if (!c.taken) {
    EXPECT_NE(error_text(WebError::kProxyForm).find("\"http=H https=H\" is not taken"),
              std::string_view::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebRequestProxyForm,
    testing::Values(ProxyFormCase{"HostAndPort", "{p}", true},
                    ProxyFormCase{"HttpUrl", "HTTP://{p}/", true},
                    ProxyFormCase{"HttpUrlWithAnEqualsSignInThePassword", "http://u:p=w@{p}", true},
                    ProxyFormCase{"PerSchemeList", "http={p} https={p}", false},
                    ProxyFormCase{"OneSchemeEntry", "https={p}", false},
                    ProxyFormCase{"ListOfTwo", "{p} {p}", false},
                    ProxyFormCase{"ListBySemicolon", "{p};{p}", false},
                    ProxyFormCase{"HttpsUrl", "https://{p}", false},
                    ProxyFormCase{"SocksUrl", "socks5://{p}", false}),
    [](const testing::TestParamInfo<ProxyFormCase>& row) { return std::string(row.param.name); });

// No line break a caller hands in reaches the wire inside a line: every CR on the wire is the
// start of a CR LF pair, and the lines are those expected.
bool line_ends_are_pairs(const std::string& raw) {
  const std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) return false;
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) return false;
  }
  return true;
}

struct AgentCase {
  const char* name;
  const char* headers;                    // sent with completion and normalisation off
  std::vector<std::string> caller_lines;  // on the wire besides Host and User-Agent
  const char* agent;                      // the one User-Agent value on the wire
};

void PrintTo(const AgentCase& c, std::ostream* os) { *os << c.name; }

class WebRequestAgentLine : public testing::TestWithParam<AgentCase> {};

TEST_P(WebRequestAgentLine, EndsAtItsLinesEnd) {
  const AgentCase& c = GetParam();
  CaptureServer server(http_response("200 OK", "ok"));
  Text headers = c.headers;
  web_request(server.url("/"), kGet, {}, nullptr, nullptr, &headers, nullptr, false, nullptr, {},
              {}, false, false);
  const std::vector<std::string> raw = server.requests();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_TRUE(line_ends_are_pairs(raw[0])) << raw[0];
  const ParsedRequest r = parse_request(raw[0]);
  EXPECT_EQ(caller_lines(r.header_lines), c.caller_lines);
  EXPECT_EQ(lines_named(r, "User-Agent"),
            std::vector<std::string>{std::string("User-Agent: ") + c.agent});
}

INSTANTIATE_TEST_SUITE_P(Table, WebRequestAgentLine,
                         testing::Values(
                             // The name only in another letter case: the agent is what follows the
                             // block's first colon, up to that line's end.
                             AgentCase{"FallbackStopsAtTheLineEnd",
                                       "X-A: 1\r\nX-B: user-agent:",
                                       {"X-A: 1", "X-B: user-agent:"},
                                       "1"}),
                         [](const testing::TestParamInfo<AgentCase>& row) {
                           return std::string(row.param.name);
                         });

// Texts that would end a line early are refused before anything opens: no traffic, and no
// argument changes.
struct RefusedCase {
  const char* name;
  const char* url_path;    // behind the server's origin; "{server}" in `prefix` stands for it
  const char* url_prefix;  // in front of the URL
  const char* cookies;     // nullptr: not given
  bool proxy;              // through the server as a proxy, with a line break behind its port
  const char* headers = "X-A: 1";
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class WebRequestRefusesLineBreaks : public testing::TestWithParam<RefusedCase> {};

TEST_P(WebRequestRefusesLineBreaks, NothingGoesOut) {
  const RefusedCase& c = GetParam();
  CaptureServer server(http_response("200 OK", "ok"));
  const std::string url = c.url_prefix + server.url(c.url_path);
  const std::string proxy =
      c.proxy ? "127.0.0.1:" + std::to_string(server.port()) + "\r\nX-Evil: 1" : "";
  Text cookies = c.cookies != nullptr ? Text(c.cookies) : Text();
  Text cookies_out = "kept";
  Text headers = c.headers;
  Text headers_out = "kept";
  const Bytes body = web_request(url, kGet, {}, c.cookies != nullptr ? &cookies : nullptr,
                                 &cookies_out, &headers, &headers_out, false, nullptr, proxy);
  EXPECT_TRUE(body.empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(headers.str(), c.headers);
  EXPECT_EQ(headers_out.str(), "kept");
  EXPECT_EQ(cookies_out.str(), "kept");
  if (c.cookies != nullptr) {
    EXPECT_EQ(cookies.str(), c.cookies);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebRequestRefusesLineBreaks,
    testing::Values(
        RefusedCase{"CookiesWithCrLf", "/", "", "a=1\r\nX-Evil: 1", false},
        RefusedCase{"CookiesWithALoneLf", "/", "", "a=1\nX-Evil: 1", false},
        RefusedCase{"CookiesWithALoneCr", "/", "", "a=1\rX-Evil: 1", false},
        // The text in front of "http://" goes out only in the Referer line.
        RefusedCase{"UrlWithCrLfInFront", "/", "x\r\nX-Evil: 1 ", nullptr, false},
        RefusedCase{"UrlWithCrLfInTheFragment", "/a#\r\nX-Evil: 1", "", nullptr, false},
        RefusedCase{"UrlWithATab", "/a\tb", "", nullptr, false},
        RefusedCase{"ProxyWithCrLf", "/", "", nullptr, true},
        // A header line holding a CR or LF outside a "\r\n" pair, wherever it is.
        RefusedCase{"HeadersWithALoneLf", "/", "", nullptr, false, "X-A: a\nX-Injected: 1"},
        RefusedCase{"HeadersWithALoneCr", "/", "", nullptr, false,
                    "X-A: 1\rX-C: 2\r\nX-B: user-agent:"},
        RefusedCase{"AgentWithALoneLf", "/", "", nullptr, false, "User-Agent: Foo\nX-C: 2"},
        RefusedCase{"HeadersEndingInALoneCr", "/", "", nullptr, false, "X-A: 1\r"}),
    [](const testing::TestParamInfo<RefusedCase>& row) { return std::string(row.param.name); });

// A port the URL names outside 1..65535 is never contacted, not even the one it wraps to.
TEST(WebRequestWire, PortOutsideTheRangeFailsOpening) {
  CaptureServer server(http_response("200 OK", "ok"));
  for (const std::string& port :
       {std::to_string(server.port() + 65536), std::string("0"), std::string("-1")}) {
    Text headers = "X-A: 1";
    Text headers_out = "kept";
    Text cookies_out = "kept";
    const Bytes body = web_request("http://127.0.0.1:" + port + "/", kGet, {}, nullptr,
                                   &cookies_out, &headers, &headers_out);
    EXPECT_TRUE(body.empty()) << port;
    EXPECT_EQ(headers.str(), "X-A: 1") << port;
    EXPECT_EQ(headers_out.str(), "kept") << port;
    EXPECT_EQ(cookies_out.str(), "kept") << port;
  }
  EXPECT_TRUE(server.requests().empty());
}

// The request target is the URL's path and query byte for byte, but for a space (sent as %20)
// and the fragment (never sent).
struct TargetCase {
  const char* name;
  const char* path;    // behind the origin in the URL
  const char* target;  // in the request line
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class WebRequestTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(WebRequestTarget, IsThePathAndQueryAsTyped) {
  const TargetCase& c = GetParam();
  CaptureServer server(http_response("200 OK", "ok"));
  web_request(server.url(c.path));
  EXPECT_EQ(only_request(server).request_line, std::string("GET ") + c.target + " HTTP/1.1");

  // Through a proxy the target is the absolute URL, by the same rules.
  CaptureServer proxy(http_response("200 OK", "ok"));
  const std::string origin = "http://127.0.0.1:9";
  web_request(origin + c.path, kGet, {}, nullptr, nullptr, nullptr, nullptr, false, nullptr,
              "127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(only_request(proxy).request_line, "GET " + origin + c.target + " HTTP/1.1");
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebRequestTarget,
    testing::Values(
        TargetCase{"DoubleBytePathAndQuery", "/\xd6\xd0?x=\xb0\xa1", "/\xd6\xd0?x=\xb0\xa1"},
        TargetCase{"EscapesKeptAsTyped", "/a%2Fb/%7e?q=%41&r=a+b", "/a%2Fb/%7e?q=%41&r=a+b"},
        TargetCase{"DotSegmentsKept", "/a/../b/./c", "/a/../b/./c"},
        TargetCase{"SpaceAsPercent20", "/a b?c d", "/a%20b?c%20d"},
        TargetCase{"FragmentNeverSent", "/a?b=1#frag ment", "/a?b=1"}),
    [](const testing::TestParamInfo<TargetCase>& row) { return std::string(row.param.name); });

// The caller's Host, Cookie, Authorization and Proxy-Authorization lines go to the origin of the
// URL only: a followed redirect to another origin gets its own Host and none of them.
class WebRequestRedirectCredentials : public testing::Test {
 protected:
  static constexpr const char* kBlock =
      "Host: a.example\r\nAuthorization: Basic dXNlcjpwdw==\r\n"
      "Proxy-Authorization: Basic cDpx\r\nX-Keep: 1";
  static std::vector<std::string> credentials() {
    return {"Host: a.example",
            "Authorization: Basic dXNlcjpwdw==", "Proxy-Authorization: Basic cDpx",
            "Cookie: sid=s3cret"};
  }

  // Runs a GET of `url` with the block and a given cookie, completion and normalisation off.
  static void run(const std::string& url) {
    Text headers = kBlock;
    Text cookies = "sid=s3cret";
    web_request(url, kGet, {}, &cookies, nullptr, &headers, nullptr, false, nullptr, {}, false,
                false, false);
  }

  static std::vector<std::string> credential_lines(const std::string& raw) {
    std::vector<std::string> out;
    for (const std::string& line : parse_request(raw).header_lines) {
      if (has_name(line, "Host") || has_name(line, "Cookie") || has_name(line, "Authorization") ||
          has_name(line, "Proxy-Authorization")) {
        out.push_back(line);
      }
    }
    return out;
  }
  static std::vector<std::string> own_host(const CaptureServer& s) {
    return {"Host: 127.0.0.1:" + std::to_string(s.port())};
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(WebRequestRedirectCredentials, StayOnTheSameOriginAndAreDroppedForAnother) {
  CaptureServer b(http_response("200 OK", "at b"));
  // A sends its client on to itself first, then to B.
  CaptureServer a(std::vector<CaptureServer::Reply>{
      {http_response("302 Found", "", "Location: /second\r\n")},
      {http_response("302 Found", "", "Location: " + b.url("/third") + "\r\n")}});
  run(a.url("/first"));

  const std::vector<std::string> at_a = a.requests();
  ASSERT_EQ(at_a.size(), 2u);
  EXPECT_EQ(sorted(credential_lines(at_a[0])), sorted(credentials()));
  EXPECT_EQ(sorted(credential_lines(at_a[1])), sorted(credentials()));
  EXPECT_EQ(parse_request(at_a[1]).request_line, "GET /second HTTP/1.1");

  const std::vector<std::string> at_b = b.requests();
  ASSERT_EQ(at_b.size(), 1u);
  EXPECT_EQ(parse_request(at_b[0]).request_line, "GET /third HTTP/1.1");
  EXPECT_EQ(credential_lines(at_b[0]), own_host(b));
  EXPECT_EQ(lines_named(parse_request(at_b[0]), "X-Keep"), std::vector<std::string>{"X-Keep: 1"});
}

TEST_F(WebRequestRedirectCredentials, AnotherHostNameOnTheSamePortIsAnotherOrigin) {
  // One server under two names: 127.0.0.1 sends its client on to localhost, same port.
  std::atomic<int> port{0};
  wininet_test::RawServer server([&port](wininet_test::Connection& c, const std::string& request) {
    if (request.starts_with("GET /first ")) {
      c.send(wininet_test::response(302, "",
                                    "Location: http://localhost:" + std::to_string(port.load()) +
                                        "/by-name\r\nConnection: close\r\n"));
    } else {
      c.send(wininet_test::response(200, "by name"));
    }
  });
  port = server.port();
  run("http://127.0.0.1:" + std::to_string(server.port()) + "/first");

  const std::vector<std::string> raw = server.requests();
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(sorted(credential_lines(raw[0])), sorted(credentials()));
  EXPECT_EQ(parse_request(raw[1]).request_line, "GET /by-name HTTP/1.1");
  EXPECT_EQ(credential_lines(raw[1]),
            std::vector<std::string>{"Host: localhost:" + std::to_string(server.port())});
}

}  // namespace
}  // namespace safeurl
