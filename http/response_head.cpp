#include "response_head.h"

#include <string>
#include <string_view>

#include "safeurl/http/request.h"
#include "safeurl/platform/wininet/header_field.h"
#include "safeurl/text/extract.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {

StatusLine status_of(const Text& raw) {
  std::string_view line = raw.view().substr(0, raw.view().find("\r\n"));
  StatusLine out;
  if (!line.starts_with("HTTP/")) return out;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return out;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return out;
    code = code * 10 + (line[i] - '0');
  }
  if (line.size() > space + 4 && line[space + 4] != ' ') return out;
  out.code = code;
  if (line.size() > space + 5) out.reason = Text(line.substr(space + 5));
  return out;
}

Text captured_cookies(const Text& raw) {
  std::string out;
  std::string_view rest = raw.view();
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const Text line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (!text_equal(text_before(line, ": "), "Set-Cookie")) continue;
    const Text value = find_text(line, ";") != -1
                           ? trim_text(text_between(line, "Set-Cookie:", ";"))
                           : trim_text(replace_text(line, "Set-Cookie:"));
    out.append(value.view());
    out.append("; ");
  }
  if (out.size() >= 2) out.resize(out.size() - 2);
  return out.empty() ? Text() : Text(std::move(out));
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  return platform::wininet::header_field(raw_headers.view(), name);
}

}  // namespace safeurl
