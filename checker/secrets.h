// Keeping the password out of places it does not belong once the process holds it.
#pragma once

#include <string>

namespace safeurl::checker {

// Overwrites the bytes `text` holds (its whole capacity) with zeros, where the compiler cannot
// leave it out, then empties it.
void wipe(std::string& text);

// A string for a secret: wiped when it goes.
struct SecretString {
  std::string text;

  SecretString() = default;
  explicit SecretString(std::string t) : text(std::move(t)) {}
  ~SecretString() { wipe(text); }
  SecretString(SecretString&& other) noexcept : text(std::move(other.text)) { wipe(other.text); }
  SecretString& operator=(SecretString&& other) noexcept {
    wipe(text);
    text = std::move(other.text);
    wipe(other.text);
    return *this;
  }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
};

// Makes the process non-dumpable: no core file, and no other process of the same user may read
// its memory (ptrace, /proc/<pid>/mem). For the whole run: a password is held from the start.
void stop_core_dumps();

}  // namespace safeurl::checker
