// Merging the cookies a response has set into the cookies held before.
//
// Cookie texts are items separated by ";": "name=value", or a bare word, which counts as a name.
// Merged texts separate the items by "; " and hold no other spaces. Spaces are the ASCII space
// and the GBK full-width space. All comparisons are byte-exact and case-sensitive.
#pragma once

#include "safeurl/platform/cxx20.h"

#include "safeurl/text/text.h"
#include "safeurl/text/text_array.h"

namespace safeurl {

// Folds `received` (the cookies a response set) into `held` and returns the merged text:
// received items first, in their order, then the held items whose names no earlier item of the
// list has, in theirs; items ending in "=deleted" (lower case, exactly) are dropped, and so are
// repeats of an identical item. Writes back into both arguments: `received` ends up as its input
// without any space, `held` as the returned text.
//   held "a=1; b=2", received "b=3"       -> "b=3; a=1"
//   held "a=1; b=2", received "a=deleted" -> "b=2"   (both "a" cookies are gone)
//   held "A=1", received "a=2"            -> "a=2; A=1"
//   held " a = 1 ; b=x y", received ""    -> "a=1; b=xy"
//   held ";a=1" -> "; a=1";  held "a=1;;" -> "a=1";  held ";" -> empty
// Linear in the size of the input.
Text merge_cookies(Text& held, Text& received);

// The name of one cookie item: the bytes before its first "=", or the whole item when it has
// none, with spaces trimmed at both ends.
//   cookie_name(" sid = 1") == "sid";  cookie_name("flag") == "flag";  cookie_name("=x") is empty.
Text cookie_name(const Text& item);

// True when the cookie_name of some item of `items` equals `name`; false for an empty list.
bool has_cookie_name(const TextArray& items, const Text& name);

// `text` split at `separator` (the split primitive: a trailing separator gives no empty last
// item), each item kept at its first occurrence only, joined again with `separator`.
//   join_unique("a; b; a", "; ") == "a; b";  join_unique("; a", "; ") == "; a";
//   join_unique("", "; ") is empty.
Text join_unique(const Text& text, const Text& separator);

// The 1-based index of the first element of `items` equal to `text`, byte for byte; -1 when none
// is (also for an empty list).
int index_of_text(const TextArray& items, const Text& text);

}  // namespace safeurl
