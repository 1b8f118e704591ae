// The layer's settings as libcurl options: certificate checks, the connect time-out and the
// age past which an idle connection is not reused.
#pragma once

#include <curl/curl.h>

#include "safeurl/platform/wininet/settings.h"

namespace platform::wininet {

// Verifies peer and host name for every TLS connection, at TLS 1.2 or above, against
// settings.ca_file and settings.ca_path when set and the system's CA store otherwise; bounds
// connecting by settings.connect_timeout_ms.
// Returns CURLE_OK or the code of the first option libcurl refused.
[[nodiscard]] CURLcode apply_connection_settings(CURL* easy, const Settings& settings);

}  // namespace platform::wininet
