#include "safeurl/platform/wininet/redirects.h"

#include <strings.h>

#include "safeurl/platform/wininet/curl_handles.h"

namespace platform::wininet {

std::optional<UrlParts> split_url(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return std::nullopt;
  CurlText scheme(raw);
  raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return std::nullopt;
  CurlText host(raw);
  UrlParts parts;
  if (strcasecmp(scheme.get(), "https") == 0) {
    parts.https = true;
  } else if (strcasecmp(scheme.get(), "http") != 0) {
    return std::nullopt;
  }
  std::string name = host.get();
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  parts.host = std::move(name);
  return parts;
}

std::optional<Hop> next_hop(int status, const char* location, const Hop& current,
                            bool follow_to_https) {
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
    return std::nullopt;
  if (location == nullptr || *location == '\0') return std::nullopt;
  std::optional<UrlParts> parts = split_url(location);
  if (!parts) return std::nullopt;
  if (current.https && !parts->https) return std::nullopt;
  if (!current.https && parts->https && !follow_to_https) return std::nullopt;

  Hop next;
  next.https = parts->https;
  next.host = std::move(parts->host);
  next.url = location;
  next.verb = current.verb;
  next.send_body = current.send_body;
  bool to_get = (status == 303 && current.verb != "HEAD") ||
                ((status == 301 || status == 302) && current.verb == "POST");
  if (to_get) {
    next.verb = "GET";
    next.send_body = false;
  }
  return next;
}

}  // namespace platform::wininet
