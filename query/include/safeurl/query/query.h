// query_safe_url: the safe-URL query as the library's plain routine, a text in and a text out,
// with no deadline, no cap on the answer and no reason when it fails.
//
// The tool and the checker do not call it: they run check_safe_url (safeurl/query/check.h), the
// same request with the query's bounds and a result that says why a query failed. This routine
// is for callers of the library that want the answer text and nothing else.
#pragma once

#include "safeurl/platform/cxx20.h"

#include "safeurl/query/form.h"
#include "safeurl/query/service_url.h"
#include "safeurl/text/text.h"

namespace safeurl {

// Posts the form body (form_body) to `service_url` (no redirects followed) and returns the
// response body re-encoded from UTF-8 to GBK, cut at its first zero byte. The empty text when
// the request fails or the answer is empty.
//   query_safe_url("demo", "demo123", "http://www.example.com/") == "{\"msg\":\"...\"}"
Text query_safe_url(const Text& user, const Text& password, const Text& url,
                    const Text& service_url = default_service_url());

}  // namespace safeurl
