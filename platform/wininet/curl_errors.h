// How a libcurl result reads as a code of the layer's last_error().
#pragma once

#include <curl/curl.h>

#include "safeurl/platform/wininet/errors.h"

namespace platform::wininet {

// The last_error() code for a transfer that ended with `code`: ERROR_SUCCESS for CURLE_OK,
// ERROR_INTERNET_INTERNAL_ERROR for a result the layer gives no meaning of its own.
//   error_for(CURLE_COULDNT_CONNECT) == ERROR_INTERNET_CANNOT_CONNECT
//   error_for(CURLE_PARTIAL_FILE) == ERROR_INTERNET_CONNECTION_ABORTED
ErrorCode error_for(CURLcode code);

}  // namespace platform::wininet
