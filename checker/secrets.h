// The checker's password, wiped whenever a copy of it goes (wipe and stop_core_dumps are in
// safeurl/query/secrets.h).
#pragma once

#include <string>
#include <utility>

#include "safeurl/query/secrets.h"

namespace safeurl::checker {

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

}  // namespace safeurl::checker
