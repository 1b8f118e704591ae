#include "curl_handles.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <mutex>

namespace platform::wininet {
namespace {

// libcurl's TLS library frees its global state in an exit handler of its own, while the
// driver's thread may still be inside a handshake when main returns. When that library is
// OpenSSL (it is loaded with libcurl; looked up, not linked, so another TLS backend needs
// nothing), it is told before its first use not to register that handler: like the layer's
// own state, it then lives until the process ends.
void keep_tls_state_at_exit() {
  using InitCrypto = decltype(&OPENSSL_init_crypto);
  auto init = reinterpret_cast<InitCrypto>(dlsym(RTLD_DEFAULT, "OPENSSL_init_crypto"));
  if (init != nullptr) static_cast<void>(init(OPENSSL_INIT_NO_ATEXIT, nullptr));
}

}  // namespace

void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    keep_tls_state_at_exit();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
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
