#include "curl_handles.h"

#include <mutex>

namespace platform::wininet {

void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool append_header(HeaderList& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (grown == nullptr) return false;
  // The grown list starts where the old one did: hand the head over without freeing it.
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

}  // namespace platform::wininet
