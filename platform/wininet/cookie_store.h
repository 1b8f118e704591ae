// The process's one in-memory cookie store. Requests that take part in it share it through a
// libcurl share handle; cookies live as long as the process and are never written to disk.
#pragma once

#include <curl/curl.h>

namespace platform::wininet {

// The store, created on first use; safe to use from several threads.
CURLSH* cookie_store();

// Makes `easy` read and write the store: it sends the stored cookies that match its URLs and
// keeps the cookies its responses set. Without this call a transfer has no cookie engine at all.
bool join_cookie_store(CURL* easy);

}  // namespace platform::wininet
