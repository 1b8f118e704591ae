// The service URL this build asks, chosen at configure time.
#pragma once

#include "safeurl/platform/cxx20.h"

#include "safeurl/text/text.h"

namespace safeurl {

// The build's service URL (the setting SAFEURL_SERVICE_URL, an http:// or https:// URL); by
// default "http://" + the service host + "/safeurl/api/".
//   with the host "127.0.0.1:8765" and no URL set: "http://127.0.0.1:8765/safeurl/api/"
Text default_service_url();

}  // namespace safeurl
