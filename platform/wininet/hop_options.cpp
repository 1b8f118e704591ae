// The options and header lists of one hop's easy handle (hop_options.h).
#include "hop_options.h"

#include <string_view>

#include "safeurl/platform/encoding/ascii.h"

namespace platform::wininet {

bool build_header_lists(const std::vector<std::string>& lines, bool with_body,
                        bool keep_credentials, bool tunnel, HeaderList& headers,
                        HeaderList& proxy_headers, bool& proxy_authorization) {
  bool has_accept = false, has_expect = false, has_type = false, has_proxy_connection = false;
  proxy_authorization = false;
  for (const std::string& whole : lines) {
    const std::string_view line = encoding::ascii_trim_start(whole, " \t");
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;  // not a header line
    const std::string_view name = encoding::ascii_trim_end(line.substr(0, colon), " \t");
    const bool for_proxy = encoding::ascii_iequals(name, "Proxy-Authorization");
    if (!keep_credentials &&
        (for_proxy || encoding::ascii_iequals(name, "Host") ||
         encoding::ascii_iequals(name, "Cookie") || encoding::ascii_iequals(name, "Authorization")))
      continue;  // they belong to the first hop's origin
    std::string_view value = line.substr(colon + 1);
    const bool blank = encoding::ascii_trim(value, " \t").empty();
    // libcurl drops "Name:" lines; "Name;" is its spelling of a header sent with no value. Any
    // other line goes as it is, without a copy (libcurl makes its own).
    const std::string no_value =
        blank ? whole.substr(0, whole.size() - line.size()).append(name).append(";")
              : std::string();
    const char* const text = blank ? no_value.c_str() : whole.c_str();
    proxy_authorization |= for_proxy;
    if (for_proxy && tunnel) {
      // For the proxy alone: on the CONNECT request, never inside the tunnel.
      if (!append_header(proxy_headers, text)) return false;
      continue;
    }
    // A line folded into the one before it is no header of its own, for libcurl either.
    const bool own_line = line.size() == whole.size();
    has_accept |= own_line && encoding::ascii_iequals(name, "Accept");
    has_expect |= own_line && encoding::ascii_iequals(name, "Expect");
    has_type |= own_line && encoding::ascii_iequals(name, "Content-Type");
    has_proxy_connection |= own_line && encoding::ascii_iequals(name, "Proxy-Connection");
    if (!append_header(headers, text)) return false;
  }
  // Headers libcurl would add of its own accord are switched off unless the caller sent them.
  if (!has_accept && !append_header(headers, "Accept:")) return false;
  if (!has_expect && !append_header(headers, "Expect:")) return false;
  if (!has_proxy_connection && !append_header(headers, "Proxy-Connection:")) return false;
  if (with_body && !has_type && !append_header(headers, "Content-Type:")) return false;
  if (tunnel && !append_header(proxy_headers, "Proxy-Connection:")) return false;
  return true;
}

void set_request_options(Options& o, const Hop& hop, const ProxyRoute& route) {
  o.set(CURLOPT_URL, hop.url.c_str());
  const bool plain_proxy = !route.proxy.empty() && !route.tunnel;
  const std::optional<std::string>& target = plain_proxy ? hop.proxy_target : hop.target;
  if (target) o.set(CURLOPT_REQUEST_TARGET, target->c_str());
  o.set(CURLOPT_PROTOCOLS_STR, "http,https");
  o.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  o.set(CURLOPT_PATH_AS_IS, 1L);
  o.set(CURLOPT_FOLLOWLOCATION, 0L);
  o.set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  o.set(CURLOPT_HTTP_TRANSFER_DECODING, 1L);
  o.set(CURLOPT_NOSIGNAL, 1L);
}

void set_route_options(Options& o, const ProxyRoute& route, const curl_slist* proxy_headers,
                       bool proxy_authorization) {
  const bool tunnel = !route.proxy.empty() && route.tunnel;
  // An empty proxy string means "no proxy" and also keeps libcurl from reading the proxy
  // environment variables; the empty no-proxy list keeps it from reading no_proxy.
  const std::string proxy = route.proxy.empty() ? std::string() : "http://" + route.proxy;
  o.set(CURLOPT_PROXY, proxy.c_str());
  o.set(CURLOPT_NOPROXY, "");
  o.set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  o.set(CURLOPT_HTTPPROXYTUNNEL, tunnel ? 1L : 0L);
  o.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (tunnel) {
    o.set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    o.set(CURLOPT_PROXYHEADER, proxy_headers);
  }
  // The proxy's own credentials go to it as curl sends a proxy URL's: Basic, from the first
  // request on; a Proxy-Authorization line of the caller's wins over them.
  const bool proxy_credentials = !route.proxy.empty() && route.user && !proxy_authorization;
  if (proxy_credentials) {
    o.set(CURLOPT_PROXYUSERNAME, route.user->text.c_str());
    o.set(CURLOPT_PROXYPASSWORD, route.password.text.c_str());
    o.set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  if (tunnel && (proxy_authorization || proxy_credentials)) {
    // A tunnel opened with one caller's proxy credentials is not left for another caller.
    o.set(CURLOPT_FRESH_CONNECT, 1L);
    o.set(CURLOPT_FORBID_REUSE, 1L);
  }
}

void set_verb_options(Options& o, const Hop& hop, const std::string& body) {
  if (hop.send_body) {
    o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    o.set(CURLOPT_POSTFIELDS, body.data());
    if (hop.verb != "POST") o.set(CURLOPT_CUSTOMREQUEST, hop.verb.c_str());
  } else if (hop.verb == "HEAD") {
    o.set(CURLOPT_NOBODY, 1L);  // the response has no body to wait for
  } else {
    o.set(CURLOPT_HTTPGET, 1L);
    if (hop.verb != "GET") o.set(CURLOPT_CUSTOMREQUEST, hop.verb.c_str());
  }
}

}  // namespace platform::wininet
