// What every transfer of the process shares through one libcurl share handle: the in-memory
// cookie store and the TLS sessions, so that a new connection to a host already met resumes its
// session instead of a full handshake. Cookies live as long as the process and are never written
// to disk.
#pragma once

#include <curl/curl.h>

namespace platform::wininet {

// The share handle, created on first use; safe to use from several threads. Null when libcurl
// had no memory for it.
CURLSH* shared_state();

// Makes `easy` use the shared TLS sessions and, with `use_cookie_store`, read and write the
// cookie store: it sends the stored cookies that match its URLs and keeps the cookies its
// responses set. Without the cookie store a transfer has no cookie engine at all. Returns
// CURLE_OK, CURLE_OUT_OF_MEMORY when the share handle could not be made, or the code of the
// option libcurl refused.
[[nodiscard]] CURLcode join_shared_state(CURL* easy, bool use_cookie_store);

}  // namespace platform::wininet
