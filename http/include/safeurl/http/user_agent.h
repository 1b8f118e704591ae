// The User-Agent the request routine sends when the caller's header block names none.
#pragma once

#include "safeurl/platform/cxx20.h"

namespace safeurl {

// The User-Agent of a request whose header block names none.
inline constexpr const char* kDefaultUserAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

}  // namespace safeurl
