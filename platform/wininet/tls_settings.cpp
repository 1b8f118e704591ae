// The connection settings of a hop: time-outs, certificate authorities, verification.
#include "tls_settings.h"

#include <algorithm>
#include <chrono>

#include "shared_multi.h"

namespace platform::wininet {

CURLcode apply_connection_settings(CURL* easy, const Settings& settings) {
  CURLcode code = CURLE_OK;
  // After a failure every later call is skipped, so a later success cannot overwrite the failing
  // code.
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_CONNECTTIMEOUT_MS,
      settings.connect_timeout_ms > 0 ? settings.connect_timeout_ms : 0L);
  // An empty path leaves the handle's current value alone; libcurl copies the string, so
  // `settings` need not outlive the call.
  if (!settings.ca_file.empty()) set(CURLOPT_CAINFO, settings.ca_file.c_str());
  if (!settings.ca_path.empty()) set(CURLOPT_CAPATH, settings.ca_path.c_str());
  // libcurl counts the age in whole seconds: an idle time under one second is one.
  const auto idle = std::chrono::ceil<std::chrono::seconds>(SharedMulti::instance().idle_close());
  set(CURLOPT_MAXAGE_CONN, std::max(1L, static_cast<long>(idle.count())));
  return code;
}

}  // namespace platform::wininet
