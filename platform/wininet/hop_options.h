// The options and header lists of one hop's easy handle: the request, its route (direct, a
// plain proxy or a tunnel) and its verb and body, set from the hop and the caller's lines.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "curl_handles.h"
#include "proxy_list.h"
#include "redirects.h"

namespace platform::wininet {

// Sets libcurl options one after another; once one fails the rest are skipped, ok() is false and
// code() tells why.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <class T>
  void set(CURLoption option, T value) {
    if (ok()) code_ = curl_easy_setopt(easy_, option, value);
  }
  // Takes the outcome of a helper that set options of its own.
  void take(CURLcode code) {
    if (ok()) code_ = code;
  }
  bool ok() const { return code_ == CURLE_OK; }
  CURLcode code() const { return code_; }
  CURL* easy() const { return easy_; }

 private:
  CURL* easy_;
  CURLcode code_ = CURLE_OK;
};

// The caller's lines as libcurl header lists: `headers` for the server, and for a tunnel
// `proxy_headers` for the CONNECT request; `proxy_authorization` tells whether a
// Proxy-Authorization line of the caller's goes out. A line's name is matched after its leading
// blanks, but the line goes as the caller wrote it: a leading blank folds it into the line before
// it on the wire, which is the caller's to choose. False when libcurl could not allocate.
bool build_header_lists(const std::vector<std::string>& lines, bool with_body,
                        bool keep_credentials, bool tunnel, HeaderList& headers,
                        HeaderList& proxy_headers, bool& proxy_authorization);

// The URL, the request target as given, HTTP/1.1 only, and nothing libcurl would change of its
// own accord (the path, redirects, decoding, signals).
void set_request_options(Options& o, const Hop& hop, const ProxyRoute& route);

// Direct, through a plain-HTTP proxy, or through a tunnel whose CONNECT request carries the
// proxy's lines and credentials only (the server's lines stay inside the tunnel).
void set_route_options(Options& o, const ProxyRoute& route, const curl_slist* proxy_headers,
                       bool proxy_authorization);

// The verb and the body. libcurl cannot send a body with its own HEAD requests, so a HEAD with
// a body goes as a custom verb; the body of its response then ends with the head.
void set_verb_options(Options& o, const Hop& hop, const std::string& body);

}  // namespace platform::wininet
