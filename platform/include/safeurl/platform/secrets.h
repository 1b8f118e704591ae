// The one home for keeping a secret (a password, a form body holding one, a proxy's credentials)
// out of places it does not belong once the process holds it: wiping its bytes where the
// compiler cannot leave the wipe out, a guard that wipes when a scope ends, a string and a shared
// buffer wiped when they go, and no core file. Every layer that holds a secret uses these.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <string.h>
#include <sys/prctl.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// Overwrites the bytes `held` views with zero bytes (explicit_bzero), for a secret whose buffer
// the caller may change though it sees it through a view (a Text's, a Bytes', a block's); its
// size stays.
//   Bytes body = Bytes::of("password=demo123"); wipe_bytes(body.view());  // 16 zero bytes
inline void wipe_bytes(std::string_view held) {
  if (!held.empty()) explicit_bzero(const_cast<char*>(held.data()), held.size());
}

// Overwrites the whole buffer of `secret` with zero bytes and empties it. The whole capacity,
// not only the size: a string that was moved from or shortened keeps its old characters there
// (a short string's inline buffer among them).
//   std::string p = "demo123"; wipe(p);  // p.empty(), and its buffer holds zero bytes only
inline void wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.capacity());
  secret.clear();
}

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

// A string for a secret: every buffer it lets go of is wiped first (when it goes, when it is
// assigned over, when it is moved from), and a copy is a secret string too. Made from a string
// or a literal without a cast, so that a field can turn secret without its users changing.
//   SecretString password("demo123");  // password.text is the string
struct SecretString {
  std::string text;

  SecretString() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a secret is made from a string as it is
  SecretString(std::string t) : text(std::move(t)) {}
  // NOLINTNEXTLINE(google-explicit-constructor): likewise from a literal
  SecretString(const char* t) : text(t) {}
  ~SecretString() { wipe(text); }
  SecretString(const SecretString& other) : text(other.text) {}
  SecretString(SecretString&& other) noexcept : text(std::move(other.text)) { wipe(other.text); }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) {
      wipe(text);
      text = other.text;
    }
    return *this;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      wipe(text);
      text = std::move(other.text);
      wipe(other.text);
    }
    return *this;
  }
  bool operator==(const SecretString& other) const { return text == other.text; }
};

// `secret` taken into a buffer shared by those who read it, wiped when the last of them lets go;
// the string it came from is wiped where it was (a short string leaves its bytes there).
inline std::shared_ptr<const std::string> shared_wiped(std::string&& secret) {
  auto held = std::make_unique<std::string>(std::move(secret));
  wipe(secret);
  return std::shared_ptr<const std::string>(held.release(), [](const std::string* gone) {
    wipe(*const_cast<std::string*>(gone));
    delete gone;
  });
}

// Makes the process non-dumpable: no core file, and no other process of the same user may read
// its memory (ptrace, /proc/<pid>/mem). Called once, at start, by a program that holds a
// password from then on.
inline void stop_core_dumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace platform
