#include "safeurl/query/query.h"

#include "safeurl/com/charset.h"
#include "safeurl/http/web_request.h"
#include "safeurl/text/bytes.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {

Text query_safe_url(const Text& user, const Text& password, const Text& url,
                    const Text& service_url) {
  const Text body = form_body(user, password, url);
  const Bytes response = web_request(service_url,    // url
                                     kPost,          // method
                                     body,           // body
                                     nullptr,        // cookies: not given
                                     nullptr,        // cookies_out: not given
                                     nullptr,        // headers: not given
                                     nullptr,        // headers_out: not given
                                     true,           // no_redirect
                                     nullptr,        // body_bytes: not given
                                     Text(),         // proxy: none
                                     true,           // auto_merge
                                     std::nullopt,   // complete_headers: default
                                     std::nullopt);  // normalize_headers: default
  // UTF-8 to GBK, the whole output.
  const Bytes converted = convert_charset(response);
  return to_text(converted);
}

}  // namespace safeurl
