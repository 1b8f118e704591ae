// Keeping a password out of places it does not belong once the process holds it: no core file,
// and no copy left in freed memory. The window and the checker both use these.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <string>
#include <string_view>

namespace safeurl {

// Overwrites the whole buffer of `secret` with zero bytes, where the compiler cannot leave it
// out (explicit_bzero), and empties it. The whole capacity, not only the size: a string that
// was moved from or shortened keeps its old characters there (a short string's inline buffer
// among them).
//   std::string p = "demo123"; wipe(p);  // p.empty(), and its buffer holds zero bytes only
void wipe(std::string& secret);

// Overwrites the bytes `held` views with zero bytes, as wipe() does, for a secret whose buffer
// is not a std::string the caller may change (a Text's, a Bytes'); its size stays.
//   Bytes body = Bytes::of("password=demo123"); wipe_bytes(body.view());  // 16 zero bytes
void wipe_bytes(std::string_view held);

// Wipes the bytes it was given when it goes, whichever way the scope ends.
//   const Text password = ...;
//   const WipeOnExit wipe_password(password.view());
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string_view held) : held_(held) {}
  ~WipeOnExit() { wipe_bytes(held_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string_view held_;
};

// Makes the process non-dumpable: no core file, and no other process of the same user may read
// its memory (ptrace, /proc/<pid>/mem). Called once, at start, by a program that holds a
// password from then on.
void stop_core_dumps();

}  // namespace safeurl
