#include "safeurl/text/extract.h"

#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

// "#引号" in GBK: a number sign and the two characters for "quotation mark".
const Text kQuotePlaceholder("#\xD2\xFD\xBA\xC5");

// `marker` with every quote placeholder replaced by a double quote.
Text with_quotes(const Text& marker) {
  return replace_text(marker, kQuotePlaceholder, "\"", 1, -1, /*case_sensitive=*/true);
}

}  // namespace

Text text_between(const Text& text, const Text& start_marker, const Text& end_marker, int start_pos,
                  bool ignore_case) {
  const Text start = with_quotes(start_marker);
  const Text end = with_quotes(end_marker);
  const int found = find_text(text, start, start_pos, ignore_case);
  if (found == -1) return Text();
  const int c = found + text_length(start);
  const int d = find_text(text, end, c, ignore_case);
  if (d == -1) return Text();
  return text_mid(text, c, d - c);
}

Text text_before(const Text& text, const Text& marker, int start_pos, bool ignore_case) {
  if (start_pos <= 0) start_pos = 1;
  const int k = find_text(text, marker, start_pos, ignore_case);
  if (k == -1) return Text();
  return text_left(text, k - 1);
}

Text header_value(const Text& text) {
  const int k = find_text(text, ":", 1, false);
  if (k == -1) return Text();
  return trim_text(text_right(text, text_length(text) - k));
}

}  // namespace safeurl
