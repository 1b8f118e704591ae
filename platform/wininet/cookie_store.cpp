// The process's cookie and TLS-session store, one libcurl share that every easy handle joins.
#include "cookie_store.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <new>

#include "curl_handles.h"

namespace platform::wininet {
namespace {

struct Store {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  ShareHandle share;

  Store() {
    ensure_curl_ready();
    share.reset(curl_share_init());
    if (!share) return;
    curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Store::lock);
    curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Store::unlock);
    curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Store*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Store*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

}  // namespace

CURLSH* shared_state() {
  // Never destroyed: handles a caller leaves open until exit still lock the store while the
  // handle table is torn down. In static storage, so that making it cannot fail by itself.
  alignas(Store) static std::array<std::byte, sizeof(Store)> storage;
  static Store* const store = new (storage.data()) Store;
  return store->share.get();
}

CURLcode join_shared_state(CURL* easy, bool use_cookie_store) {
  CURLSH* share = shared_state();
  if (share == nullptr) return CURLE_OUT_OF_MEMORY;
  if (const CURLcode code = curl_easy_setopt(easy, CURLOPT_SHARE, share); code != CURLE_OK)
    return code;
  // The share holds the cookies, but only this switches the cookie engine on.
  return use_cookie_store ? curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "") : CURLE_OK;
}

}  // namespace platform::wininet
