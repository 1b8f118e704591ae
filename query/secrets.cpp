#include "safeurl/query/secrets.h"

#include <string.h>
#include <sys/prctl.h>

namespace safeurl {

void wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.capacity());
  secret.clear();
}

void wipe_bytes(std::string_view held) {
  // The buffer is the caller's to change; only the view it came through is const.
  if (!held.empty()) explicit_bzero(const_cast<char*>(held.data()), held.size());
}

void stop_core_dumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace safeurl
