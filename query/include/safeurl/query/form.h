// The form the query posts: the account and the URL to check as one
// application/x-www-form-urlencoded body.
#pragma once

#include "safeurl/platform/cxx20.h"

#include "safeurl/text/text.h"

namespace safeurl {

// `value` encoded as application/x-www-form-urlencoded does it, over its GBK bytes: ASCII
// letters, digits and "*-._" stay, a space becomes "+", every other byte becomes "%XX" (upper-
// case hex). The empty text gives a present empty text.
//   form_encode("a b&c=d") == "a+b%26c%3Dd";  form_encode("\xd6\xd0") == "%D6%D0".
Text form_encode(const Text& value);

// The form body: "username=" user "&password=" password "&url=" url, each value form-encoded.
// The result is the only copy of the values it makes: none is left behind in freed memory, so a
// caller that wipes the result leaves no copy of the password.
//   form_body("", "", "") == "username=&password=&url=".
Text form_body(const Text& user, const Text& password, const Text& url);

}  // namespace safeurl
