// The safe-URL query: posts the account and the URL to check to the service and returns its
// answer as GBK text.
#pragma once

#include "safeurl/text/text.h"

namespace safeurl {

// The build's service URL (the setting SAFEURL_SERVICE_URL, an http:// or https:// URL); by
// default "http://" + the service host + "/safeurl/api/".
//   with the host "127.0.0.1:8765" and no URL set: "http://127.0.0.1:8765/safeurl/api/"
Text default_service_url();

// `value` encoded as application/x-www-form-urlencoded does it, over its GBK bytes: ASCII
// letters, digits and "*-._" stay, a space becomes "+", every other byte becomes "%XX" (upper-
// case hex). The empty text gives a present empty text.
//   form_encode("a b&c=d") == "a+b%26c%3Dd";  form_encode("\xd6\xd0") == "%D6%D0".
Text form_encode(const Text& value);

// The form body: "username=" user "&password=" password "&url=" url, each value form-encoded.
//   form_body("", "", "") == "username=&password=&url=".
Text form_body(const Text& user, const Text& password, const Text& url);

// Posts the form body to `service_url` (no redirects followed) and returns the response body
// re-encoded from UTF-8 to GBK, cut at its first zero byte. The empty text when the request
// fails or the answer is empty.
Text query_safe_url(const Text& user, const Text& password, const Text& url,
                    const Text& service_url = default_service_url());

}  // namespace safeurl
