#include "secrets.h"

#include <string.h>
#include <sys/prctl.h>

namespace safeurl::checker {

void wipe(std::string& text) {
  // The capacity, not only the size: what a shorter text left behind is wiped too.
  explicit_bzero(text.data(), text.capacity());
  text.clear();
}

void stop_core_dumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace safeurl::checker
