// A Location resolved, and the hop a redirect leads to.
#include "redirects.h"

#include <string_view>

#include "curl_handles.h"
#include "safeurl/platform/encoding/ascii.h"
#include "safeurl/platform/wininet/header_field.h"
#include "safeurl/platform/wininet/url_split.h"

namespace platform::wininet {

std::optional<std::string> location_url(const std::string& base, std::string_view raw_head) {
  const std::optional<std::string_view> location = header_field(raw_head, "Location");
  if (!location || location->empty()) return std::nullopt;
  const std::string value(*location);
  UrlHandle handle(curl_url());
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, value.c_str(),
                   CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS) != CURLUE_OK)
    return std::nullopt;
  // Credentials a Location carries are never followed: libcurl would send them as Basic
  // authentication to wherever the answer points, and the final URL would show them.
  if (curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_OPTIONS, nullptr, 0) != CURLUE_OK)
    return std::nullopt;
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) return std::nullopt;
  CurlText resolved(raw);
  return std::string(resolved.get());
}

bool same_origin(const Hop& a, const Hop& b) {
  return a.https == b.https && a.port == b.port && encoding::ascii_iequals(a.host, b.host);
}

std::optional<Hop> next_hop(int status, const char* location, const Hop& current,
                            bool follow_to_https) {
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
    return std::nullopt;
  if (location == nullptr || *location == '\0') return std::nullopt;
  std::optional<SplitUrl> parts = split_url(location);
  if (!parts) return std::nullopt;
  if (current.https && !parts->https) return std::nullopt;
  if (!current.https && parts->https && !follow_to_https) return std::nullopt;

  Hop next;
  next.https = parts->https;
  next.host = std::move(parts->host);
  next.port = parts->port;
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
