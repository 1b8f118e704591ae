// Cutting a piece out of a Text by searching for markers. A marker that is not found yields the
// empty text, never an error.
#pragma once

#include "safeurl/platform/cxx20.h"

#include "safeurl/text/text.h"

namespace safeurl {

// The text between the first `start_marker` at or after `start_pos` (1 or less: the beginning)
// and the first `end_marker` behind it. In both markers "#引号" stands for a double quote.
// Missing markers, or an end marker directly behind the start marker, give the empty text; an
// empty start marker matches at position 1 and an empty end marker always gives the empty text.
//   text_between("abcabc", "b", "b") == "ca";  text_between("a[1]b[2]", "[", "]", 4) == "2".
Text text_between(const Text& text, const Text& start_marker, const Text& end_marker,
                  int start_pos = 0, bool ignore_case = false);

// Everything in front of the first `marker` found from `start_pos` (1 or less: the beginning),
// always counted from position 1. Marker missing, or at position 1 -> empty.
//   text_before("a:b:c", ":") == "a";  text_before("a:b:c", ":", 3) == "a:b".
Text text_before(const Text& text, const Text& marker, int start_pos = 1, bool ignore_case = false);

// Everything behind the first ":" of the whole text, trimmed at both ends; no ":" -> empty.
//   header_value("User-Agent:  X  ") == "X";  header_value("a: b: c") == "b: c".
Text header_value(const Text& text);

}  // namespace safeurl
