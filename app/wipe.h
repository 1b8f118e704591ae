// Wiping a secret's bytes before its memory goes back to the allocator, so that a freed copy of
// a password cannot turn up later in a core file or a reused block. explicit_bzero is not
// removed by the optimiser as a plain memset before a free may be.
#pragma once

#include <string.h>

#include <string>

#include "safeurl/query/check.h"

namespace safeurl {

// Overwrites the whole buffer of `secret` with zero bytes and empties it. The whole capacity,
// not only the size: a string that was moved from or shortened keeps its old characters there
// (a short string's inline buffer among them).
//   std::string p = "demo123"; wipe(p);  // p.empty(), and its buffer holds zero bytes only
inline void wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.capacity());
  secret.clear();
}

// Wipes the three texts of a check's input.
inline void wipe(CheckInput& input) {
  wipe(input.user);
  wipe(input.password);
  wipe(input.url);
}

}  // namespace safeurl
