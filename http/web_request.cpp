/*
 * Packs the arguments into one Request, runs a single exchange and, if it opened, copies the
 * results out through whichever pointers are not null.
 */
#include "safeurl/http/web_request.h"

#include <utility>

#include "exchange.h"
#include "safeurl/text/byte_ops.h"

namespace safeurl {

Bytes web_request(const Text& url, int method, const Text& body, Text* cookies, Text* cookies_out,
                  Text* headers, Text* headers_out, bool no_redirect, Bytes* body_bytes,
                  const Text& proxy, std::optional<bool> auto_merge,
                  std::optional<bool> complete_headers, std::optional<bool> normalize_headers) {
  Request request;
  request.url = url;
  // Both GET tests below use this mapped value, not the caller's number.
  request.method = effective_method(method);
  // A non-empty body_bytes wins over the text body; GET sends neither.
  const bool take_text_body = body_bytes == nullptr || body_bytes->empty();
  if (request.method != kGet) request.body = take_text_body ? to_bytes(body) : *body_bytes;
  if (headers != nullptr) request.headers = *headers;
  if (cookies != nullptr) request.cookies = *cookies;
  request.follow_redirects = !no_redirect;
  request.proxy = proxy;
  // An absent option counts as true; only an explicit false turns it off.
  request.auto_merge = auto_merge.value_or(true);
  request.complete_headers = complete_headers.value_or(true);
  request.normalize_headers = normalize_headers.value_or(true);

  Exchange result = exchange(request);
  if (!result.opened) return Bytes();  // no argument changes
  Response& response = result.response;
  // The caller's input headers are overwritten, so reusing the same Text passes these on to the
  // next call.
  if (headers != nullptr) *headers = response.headers_sent;
  if (body_bytes != nullptr && request.method != kGet && take_text_body) {
    *body_bytes = std::move(request.body);
  }
  if (headers_out != nullptr) *headers_out = response.raw_headers;
  if (cookies_out != nullptr) *cookies_out = response.cookies;
  // With auto_merge false, the caller's cookies keep their input value.
  if (cookies != nullptr && request.auto_merge) *cookies = response.cookies;
  // response is a reference, so without the move the body would be copied.
  return std::move(response.body);
}

}  // namespace safeurl
