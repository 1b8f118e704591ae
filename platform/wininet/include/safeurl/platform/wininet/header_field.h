// Reading one header field out of a raw response head: the one reader of such text, for the
// layer's redirects (Location) and for callers above that look at a response's head.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <optional>
#include <string_view>

namespace platform::wininet {

// The value of the first field named `name` (ASCII letters in any case) in `head`, a raw
// response head: lines ended by "\r\n" or "\n", the status line first. A field line is its name,
// a colon and its value; nothing may stand between name and colon ("Location :" names no
// field), and a line without a colon is none. The value loses the spaces and tabs around it (and
// the line's CR). nullopt when no line has the name; an empty value is given as "".
//   header_field("HTTP/1.1 302 Found\r\nlocation:  /b \r\n", "Location") == "/b"
//   header_field("HTTP/1.1 200 OK\r\nX-A:\r\n", "x-a") == ""
//   header_field("HTTP/1.1 200 OK\r\nX-A : 1\r\n", "X-A") == nullopt
// The view points into `head`.
std::optional<std::string_view> header_field(std::string_view head, std::string_view name);

}  // namespace platform::wininet
