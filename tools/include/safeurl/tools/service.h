// The stand-in safe-URL service: answers POST /safeurl/api/ with UTF-8 JSON carrying a member
// "msg", the way the online service does, so the tool can be tried and tested without it.
//
// The form body is application/x-www-form-urlencoded over GBK bytes: "+" is a space, "%XX" a
// byte. Answers (status, then the JSON body):
//   200 {"code":0,"msg":"域名正常：<host>"}      the URL's host is not on the block list
//   200 {"code":1,"msg":"域名已被拦截：<host>"}  the host or a parent domain is on the list
//   200 {"code":2,"msg":"用户名或密码错误"}      the account is not the configured one
//   400 {"code":400,"msg":...}                   a field missing, a bad escape, bytes that are
//                                                not GBK, or a URL without a host
//   404 / 405 / 413 {"code":<status>,"msg":...}  another path, another method, a body too large
// Every answer is application/json; charset=utf-8.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>

namespace standin {

// Host names that the service reports as blocked.
class BlockList {
 public:
  BlockList() = default;
  // One host a line; blank lines and lines starting with "#" are skipped, surrounding blanks
  // trimmed, letters lower-cased.
  static BlockList parse(std::string_view text);
  // The list in the file at `path`, or nullopt when it cannot be read.
  static std::optional<BlockList> load(const std::string& path);

  // True when `host` (lower-case) is an entry or a subdomain of one:
  //   list {"bad.example"} blocks "bad.example" and "www.bad.example", not "notbad.example".
  bool blocks(std::string_view host) const;
  const std::vector<std::string>& hosts() const { return hosts_; }

 private:
  std::vector<std::string> hosts_;
};

struct Config {
  std::string user;
  std::string password;
  BlockList blocklist;
  std::size_t max_body_bytes = std::size_t{16} << 10;  // a longer body is answered with 413
  // A client that sends nothing for read_timeout, or takes nothing of the answer for
  // write_timeout, loses its connection; so does a kept connection idle for read_timeout.
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
  std::size_t keep_alive_requests = 1000;  // requests one kept HTTP/1.1 connection serves
  // Connections served at once, each on a thread of its own, kept ones idle between requests
  // included; one more waits until one of them ends. Well above the checker's 64 jobs.
  std::size_t max_connections = 256;
};

// One answer of the service.
struct Answer {
  int status = 200;
  std::string json;  // UTF-8
};

// The pairs of a form body in order, names and values percent-decoded ("+" -> space) but still
// in the body's charset; nullopt when a "%" is not followed by two hex digits.
//   decode_form("a=1&b=x+y%26") == {{"a","1"},{"b","x y&"}};  decode_form("") == {}.
// A piece without "=" is a name with an empty value; empty pieces ("a=1&&b=2") are skipped.
std::optional<std::vector<std::pair<std::string, std::string>>> decode_form(std::string_view body);

// `gbk` converted to UTF-8, or nullopt when it is not valid GBK.
std::optional<std::string> gbk_to_utf8(std::string_view gbk);

// The host of a URL, lower-case, without user info, port or a trailing dot; the scheme is
// optional. Empty when there is none.
//   host_of_url("http://u:p@WWW.Example.com:8080/x?y") == "www.example.com";
//   host_of_url("example.com/a") == "example.com";  host_of_url("http:///x") == "".
std::string host_of_url(std::string_view url);

// The JSON error answer for `status`.
Answer error_answer(int status, std::string_view message_utf8);

// The answer to a POST of `body` to the API path.
Answer answer_query(const Config& config, std::string_view body);

// Ends the reading side of every connection this process accepted on `port` of a loopback
// address (its listening socket aside): a server thread waiting there for a kept connection's
// next request sees the end at once and closes it, rather than at its idle time-out, while an
// answer being written still goes out whole. cpp-httplib's stop() only closes the listening
// socket. Finds the connections among the process's descriptors (/proc/self/fd).
void shut_down_accepted_connections(int port);

// The HTTP server around answer_query, bound to 127.0.0.1 only.
class Service {
 public:
  explicit Service(Config config);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds 127.0.0.1:`port` (0: a free port). The bound port, or -1 when binding failed.
  int bind(int port);
  // Serves until stop(); false when the server could not run. Call after bind().
  bool run();
  // Makes run() return, kept connections closed at once; callable from any thread.
  void stop();

 private:
  Config config_;
  std::unique_ptr<httplib::Server> server_;
  int listen_socket_ = -1;  // the server's listening socket, once made
  int port_ = -1;           // the bound port, once bound
};

}  // namespace standin
