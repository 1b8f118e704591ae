// Normalising the names of a block of HTTP request header lines.
#pragma once

#include "safeurl/platform/cxx20.h"

#include "safeurl/text/text.h"

namespace safeurl {

// `block` (lines separated by the exact pair "\r\n") with every line that holds no ":" dropped
// and, in each remaining line, every byte of the name (the bytes before the first ":") that
// begins the name or directly follows a "-" raised to upper case when it is a..z. Nothing else
// changes: the rest of the name, the ":" and the value stay byte for byte, repeated headers
// stay, and a lone CR or LF is an ordinary byte here (web_request refuses a block holding one,
// since the wire would read it as a line end). Lines are joined by "\r\n" with none after the
// last; no header line at all gives the empty text.
//   normalize_header_block("accept:*/*\r\n") == "Accept:*/*"
//   normalize_header_block("content-TYPE: a\r\nx") == "Content-TYPE: a"
//   normalize_header_block("a--b: 1\r\n-a: 1") == "A--B: 1\r\n-A: 1"
//   normalize_header_block(" host: x") == " host: x";  normalize_header_block(":x") == ":x"
Text normalize_header_block(const Text& block);

// `t` with its first byte raised to upper case when it is a..z; every other byte unchanged.
//   capitalize_first("content") == "Content";  capitalize_first("cONTENT") == "CONTENT";
//   capitalize_first(" a") == " a";  capitalize_first("") is empty.
Text capitalize_first(const Text& t);

}  // namespace safeurl
