#include "safeurl/text/text.h"

#include <cstring>
#include <utility>

namespace safeurl {

Text::Text(const char* s) {
  if (s == nullptr) return;
  bytes_.assign(s, std::strlen(s));
  present_ = true;
}

Text::Text(std::string_view s) : bytes_(s.substr(0, s.find('\0'))), present_(true) {}

Text::Text(std::string&& s) : bytes_(std::move(s)), present_(true) {
  const std::size_t zero = bytes_.find('\0');
  if (zero != std::string::npos) bytes_.resize(zero);
}

}  // namespace safeurl
