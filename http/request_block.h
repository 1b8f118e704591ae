// The request header block as the request routine builds it from the caller's texts: the
// agent it names, the lines filled in where the block lacks them, and the cookie line.
#pragma once

#include "safeurl/text/text.h"

namespace safeurl {

// The User-Agent a request with header block `headers` goes out with. Without "User-Agent:"
// anywhere in the block (any letter case) it is kDefaultUserAgent; otherwise the trimmed value
// of the "User-Agent:" line (exact case), or, when that is empty, what follows the block's first
// ":" on its line. The agent always ends at its line's end: it never holds a CR or LF.
//   agent_of("X-A: 1\r\nUser-Agent: Foo") == "Foo"
//   agent_of("user-agent: Foo") == "Foo"
//   agent_of("X-A: 1\r\nX-B: user-agent:") == "1"   (not "1\r\nX-B: user-agent:")
Text agent_of(const Text& headers);

// `headers` with the default lines appended that it lacks, each presence test a search for the
// name with its colon anywhere in the block, ignoring ASCII letter case: "Accept: */*" (the
// first line of an empty block), "Referer: " + url, "Accept-Language: zh-cn" and, for a POST,
// "Content-Type: application/x-www-form-urlencoded".
//   completed_block("X-Referer: a", url, kGet) == "X-Referer: a\r\nAccept: */*\r\n"
//                                                 "Accept-Language: zh-cn"
Text completed_block(const Text& headers, const Text& url, int method);

// `block` with the cookie line of `cookies` appended: `cookies` itself when it already is one
// (it starts with "Cookie:", exact case, after any blanks), else "Cookie: " + cookies; `block`
// unchanged when `cookies` is empty. A "Cookie:" further inside is part of the value, so the
// line is always named Cookie and stays with its origin on a redirect.
//   with_cookie_line("", "a=1") == "Cookie: a=1"
//   with_cookie_line("", "Cookie: a=1") == "Cookie: a=1"
//   with_cookie_line("", "sid=1; Cookie: x=1") == "Cookie: sid=1; Cookie: x=1"
Text with_cookie_line(const Text& block, const Text& cookies);

// `block` with the blanks (spaces and tabs) that start each of its lines removed; a line starts
// at the beginning of the block and after each CR or LF. On the wire a line that starts with a
// blank continues the line before it, so the request routine sends a block it completed or
// normalised this way; only a block the caller sends unchanged keeps its blanks.
//   unindented_lines(" A: 1\r\n\tB: 2") == "A: 1\r\nB: 2"
//   unindented_lines("A: x y") == "A: x y"
Text unindented_lines(const Text& block);

// True when `text` holds a CR or LF byte anywhere.
bool has_line_break(const Text& text);

// True when `block` holds a CR or LF that is not part of a "\r\n" pair: a line end the block's
// own lines do not know, which the wire would still read as one.
//   has_lone_line_break("A: 1\r\nB: 2") == false;  has_lone_line_break("A: 1\nB: 2") == true
//   has_lone_line_break("A: 1\rB: 2") == true;      has_lone_line_break("A: 1\r\r\n") == true
bool has_lone_line_break(const Text& block);

// True when `text` holds a byte below 0x20 or 0x7F.
bool has_control_byte(const Text& text);

}  // namespace safeurl
