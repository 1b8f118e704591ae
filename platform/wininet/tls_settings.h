// The layer's settings as libcurl options: certificate checks and the connect time-out.
#pragma once

#include <curl/curl.h>

#include "safeurl/platform/wininet/wininet.h"

namespace platform::wininet {

// Verifies peer and host name for every TLS connection, against settings.ca_file when it is set
// and the system's CA store otherwise, and bounds connecting by settings.connect_timeout_ms.
bool apply_connection_settings(CURL* easy, const Settings& settings);

// The last_error() code for a failed transfer.
DWORD error_for(CURLcode code);

}  // namespace platform::wininet
