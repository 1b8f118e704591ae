// What the request routine reads from a response head: the status line and the cookies set.
#pragma once

#include "safeurl/text/text.h"

namespace safeurl {

// The status code and reason phrase of the first line of `raw` (a raw head, status line first);
// code 0 and an empty reason when that line is no HTTP status line.
//   status_of("HTTP/1.1 404 Not Found\r\n...") == {404, "Not Found"}
struct StatusLine {
  int code = 0;
  Text reason;
};
StatusLine status_of(const Text& raw);

// The cookies a raw head sets, joined by "; ". The head is cut into lines at each CR LF pair,
// byte by byte; a line is a cookie line when the text in front of its first ": " is exactly
// "Set-Cookie", and its value is the trimmed text between "Set-Cookie:" and its first ";", or,
// without ";", the trimmed line with every "Set-Cookie:" (any letter case) removed. Empty when
// there are none.
//   captured_cookies("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n")
//       == "a=1; b=2"
//   captured_cookies("HTTP/1.1 200 OK\r\nX-A: \xb0\r\nSet-Cookie: a=1\r\n") == "a=1"
Text captured_cookies(const Text& raw);

}  // namespace safeurl
