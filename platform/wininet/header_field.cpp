// One header's value found in a raw response head.
#include "safeurl/platform/wininet/header_field.h"

#include "safeurl/platform/encoding/ascii.h"

namespace platform::wininet {

std::optional<std::string_view> header_field(std::string_view head, std::string_view name) {
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    const std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !encoding::ascii_iequals(line.substr(0, colon), name))
      continue;
    return encoding::ascii_trim(line.substr(colon + 1), " \t\r");
  }
  return std::nullopt;
}

}  // namespace platform::wininet
