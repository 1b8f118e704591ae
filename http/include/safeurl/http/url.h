// Taking a URL text apart into host, port and object path for the request routine.
//
// These are text searches on the URL as typed, not a URL grammar: only the prefixes "http://"
// and "https://" are recognised, nothing is percent-decoded or validated, and the path keeps its
// query and fragment. The URL is only read.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <optional>

#include "safeurl/text/text.h"

namespace safeurl {

// The host of `url`, in lower case.
//
// Standard mode (`levels` not given): the text behind "https://" when the URL begins with it,
// otherwise behind the first "http://" anywhere in the URL (one is put in front when there is
// none), up to the next "/". `main_domain` then keeps only the last two dot-separated labels.
//   url_host("HTTPS://WWW.Example.COM:8443/A") == "www.example.com"
//   url_host("http://example.com?x=1") == "example.com?x=1"   (no "/": the query stays)
//   url_host("example.com/?u=http://other.example/") == "other.example"
//   url_host("ftp://example.com/a") == "ftp"
//   url_host("http://a.b.example.com/x", true) == "example.com"
//
// Label-counting mode (`levels` given, whatever its value): every "http://" and "https://" is
// removed, the text in front of the first "/" is kept, and the result is its last N + 1 labels
// with `main_domain`, else its last N + 2 labels (N = levels, below 1 counts as 0), or the whole
// host when it has no more labels than that. A "." in the very last byte is never counted.
//   url_host("http://a.b.example.com/x", true, false, 0) == "com"
//   url_host("http://a.b.example.com/x", false, false, 1) == "b.example.com"
//
// In both modes the port is removed (everything from the first ":") unless `keep_port`:
//   url_host("http://example.com:8080", false, true) == "example.com:8080"
//   url_host("http://192.168.1.10:8080/", true) == "1.10"
// A host that is an IPv6 literal ("[", hex digits, ":" and "." holding a ":", "]", then at most
// ":" and a port) keeps its brackets and the colons inside them; its port is what follows "]:".
// Any other bracketed host is cut at its first ":" like a name:
//   url_host("http://[::1]:8080/") == "[::1]";  url_host("http://[::1]/", false, true) == "[::1]"
//   url_host("http://[v1.x:80]/") == "[v1.x";  url_host("http://[::1]x:80/") == "["
// An empty URL gives the empty text.
Text url_host(const Text& url, bool main_domain = false, bool keep_port = false,
              std::optional<int> levels = std::nullopt);

// The port of `url`: the number behind the last ":" of the host with its port, when it has one
// (":" alone gives 0; in an IPv6 literal only a ":" behind the "]" counts); otherwise 443 when
// the URL begins with "https" in any letter case (five bytes only), else 80.
//   url_port("https://example.com") == 443;  url_port("http://example.com:/a") == 0;
//   url_port("ftp://example.com/a") == 0 (the host is "ftp:");
//   url_port("http://[::1]:8080/") == 8080;  url_port("https://[::1]/") == 443.
int url_port(const Text& url);

// The object path of `url`, never empty: from the first "/" at or after where the host occurs
// in the URL (ignoring letter case) to the end, letters as typed; "/" when there is none.
//   url_path("HTTPS://WWW.Example.COM:8443/A/b?x=1") == "/A/b?x=1";
//   url_path("http://example.com") == "/";  url_path("ftp://example.com/a") == "//example.com/a".
Text url_path(const Text& url);

// The three parts the request routine needs, taken from one reading of the host:
// `host` == url_host(url), `port` == url_port(url), `path` == url_path(url).
// `port_as_written` is false when the URL names a port whose text is not plain decimal digits
// of a number from 1 to 65535, which url_port's wrapping conversion would still turn into one:
//   url_parts("http://h:4294967376/").port == 80, .port_as_written == false
//   url_parts("http://h:8080/").port_as_written == true;  url_parts("http://h/") too.
struct UrlParts {
  Text host;
  int port = 80;
  Text path;
  bool port_as_written = true;
};
UrlParts url_parts(const Text& url);

}  // namespace safeurl
