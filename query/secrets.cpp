#include "safeurl/query/secrets.h"

#include <string.h>
#include <sys/prctl.h>

namespace safeurl {

void wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.capacity());
  secret.clear();
}

void wipe(CheckInput& input) {
  wipe(input.user);
  wipe(input.password);
  wipe(input.url);
}

void stop_core_dumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace safeurl
