// An absolute http:// or https:// URL taken apart by its grammar: scheme, host, port and
// request target. It is the one reading of such URLs below the request routine: the layer's
// redirect hops and the command-line checker's service and proxy URLs both take it.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <cstdint>
#include <optional>
#include <string>

#include <string_view>
#include "safeurl/platform/secrets.h"

namespace platform::wininet {

struct SplitUrl {
  bool https = false;
  std::string host;           // as written, letter case kept; an IPv6 address without brackets
  std::uint16_t port = 0;     // as written, else the scheme's (80, 443); never 0
  bool port_given = false;    // the URL names its port
  bool has_userinfo = false;  // a user name, with or without a password, came before the host
  // That user information as written, up to the last "@"; it may hold a password, so it is
  // wiped when it goes.
  platform::SecretString userinfo;
  std::string target;  // path and query as written, up to a "#"; starts with "/"
};

// `url` taken apart when it is "http://" or "https://" (either in any letter case), an
// authority and then nothing or a path, query or fragment; nullopt otherwise. The authority
// ends at the first "/", "?" or "#"; it is "[userinfo@]host[:port]", where the host is a name
// or a bracketed IPv6 address (which holds a ":"), the port 1 to 65535 in decimal digits. A
// control byte or a space in the authority, an empty host or an empty port refuse the URL.
// Nothing is percent-decoded or lower-cased.
//   split_url("HTTPS://Safe.Example/api/?x=1#f") -> {https, "Safe.Example", 443, "/api/?x=1"}
//   split_url("http://[::1]:8765")                -> {http, "::1", 8765 given, "/"}
//   split_url("http://h?q=1")                     -> {http, "h", 80, "/?q=1"}
//   split_url("http://u:p@h/")                    -> {http, "h", 80, has_userinfo "u:p", "/"}
//   split_url("http://h:0/"), ("http://h:65536/"), ("http://h:/"), ("http://:80/"),
//            ("ftp://h/"), ("http:/h/"), ("h/"), ("http://[::1/"), ("http://a b/") -> nullopt
std::optional<SplitUrl> split_url(std::string_view url);

}  // namespace platform::wininet
