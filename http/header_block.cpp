#include "safeurl/http/header_block.h"

#include <string>

#include "safeurl/platform/encoding/ascii.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

using platform::encoding::ascii_upper;

// Appends `name` with the first byte of each dash-separated word raised. Every dash survives,
// so leading, doubled and trailing dashes stand beside empty words and the length is kept.
void append_capitalized_name(std::string& out, std::string_view name) {
  bool word_start = true;
  for (const char c : name) {
    out.push_back(word_start ? ascii_upper(c) : c);
    word_start = (c == '-');
  }
}

}  // namespace

Text capitalize_first(const Text& t) {
  if (t.empty()) return Text();
  std::string s = t.str();
  s[0] = ascii_upper(s[0]);
  return Text(s);
}

Text normalize_header_block(const Text& block) {
  std::string out;
  out.reserve(block.str().size());
  const TextArray lines = split_text(block, "\r\n");
  for (const Text& line : lines.items()) {
    const int colon = find_text(line, ":");
    if (colon == -1) continue;
    const std::string_view bytes = line.view();
    append_capitalized_name(out, bytes.substr(0, static_cast<std::size_t>(colon - 1)));
    out.append(bytes.substr(static_cast<std::size_t>(colon - 1)));
    out.append("\r\n");
  }
  if (out.empty()) return Text();
  out.resize(out.size() - 2);
  return Text(out);
}

}  // namespace safeurl
