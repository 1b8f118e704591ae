#include "request_block.h"

#include <algorithm>
#include <string>
#include <utility>

#include "safeurl/http/user_agent.h"
#include "safeurl/http/web_method.h"
#include "safeurl/platform/encoding/ascii.h"
#include "safeurl/text/extract.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

// A header block grows by lines: the empty block becomes its first line, further lines follow
// a "\r\n".
void append_line(Text& block, const Text& line) {
  block = block.empty() ? concat_text(line) : concat_text(block, "\r\n", line);
}

bool has_header(const Text& block, const char* name_with_colon) {
  return find_text(block, name_with_colon, 1, true) != -1;
}

}  // namespace

Text agent_of(const Text& headers) {
  if (!has_header(headers, "User-Agent:")) return kDefaultUserAgent;
  Text agent = trim_text(text_between(concat_text(headers, "\r\n"), "User-Agent:", "\r\n"));
  if (agent.empty()) agent = header_value(headers);
  const std::size_t end = agent.view().find_first_of("\r\n");
  if (end == std::string_view::npos) return agent;
  return trim_text(Text(agent.view().substr(0, end)));
}

Text completed_block(const Text& headers, const Text& url, int method) {
  Text block = headers.empty() ? Text("Accept: */*") : headers;
  if (!has_header(block, "Accept:")) append_line(block, "Accept: */*");
  if (!has_header(block, "Referer:")) append_line(block, concat_text("Referer: ", url));
  if (!has_header(block, "Accept-Language:")) append_line(block, "Accept-Language: zh-cn");
  if (method == kPost && !has_header(block, "Content-Type:")) {
    append_line(block, "Content-Type: application/x-www-form-urlencoded");
  }
  return block;
}

Text with_cookie_line(const Text& block, const Text& cookies) {
  if (cookies.empty()) return block;
  Text out = block;
  const bool has_name =
      platform::encoding::ascii_trim_start(cookies.view(), " \t").starts_with("Cookie:");
  append_line(out, has_name ? cookies : concat_text("Cookie: ", cookies));
  return out;
}

Text unindented_lines(const Text& block) {
  const std::string_view text = block.view();
  const auto starts_blank = [&](std::size_t at) {
    return (text[at] == ' ' || text[at] == '\t') &&
           (at == 0 || text[at - 1] == '\r' || text[at - 1] == '\n');
  };
  std::size_t i = 0;
  while (i < text.size() && !starts_blank(i)) ++i;
  if (i == text.size()) return block;  // the common case: nothing to take away
  std::string out;
  out.reserve(block.view().size());
  bool line_start = true;
  for (const char c : block.view()) {
    if (line_start && (c == ' ' || c == '\t')) continue;
    line_start = c == '\r' || c == '\n';
    out.push_back(c);
  }
  return Text(std::move(out));
}

bool has_line_break(const Text& text) {
  return text.view().find_first_of("\r\n") != std::string_view::npos;
}

bool has_lone_line_break(const Text& block) {
  const std::string_view text = block.view();
  for (std::size_t at = text.find_first_of("\r\n"); at != std::string_view::npos;
       at = text.find_first_of("\r\n", at + 1)) {
    if (text[at] == '\n' || at + 1 == text.size() || text[at + 1] != '\n') return true;
    ++at;  // past the pair's LF
  }
  return false;
}

bool has_control_byte(const Text& text) {
  return std::ranges::any_of(text.view(), platform::encoding::ascii_is_control);
}

}  // namespace safeurl
