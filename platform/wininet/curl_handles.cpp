#include "curl_handles.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <malloc.h>
#include <string.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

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

// libcurl's allocator: the C library's, with every block zeroed before it goes back.
void wiping_free(void* block) {
  if (block == nullptr) return;
  explicit_bzero(block, malloc_usable_size(block));
  std::free(block);
}

// A block that grows moves by hand, so that the old one is wiped; one that shrinks stays.
void* wiping_realloc(void* block, std::size_t size) {
  if (block == nullptr) return std::malloc(size);
  if (size == 0) {
    wiping_free(block);
    return nullptr;
  }
  const std::size_t held = malloc_usable_size(block);
  if (size <= held) return block;
  void* moved = std::malloc(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, held);
  wiping_free(block);
  return moved;
}

char* copy_string(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void* allocate(std::size_t size) { return std::malloc(size); }
void* allocate_zeroed(std::size_t count, std::size_t size) { return std::calloc(count, size); }

}  // namespace

void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    keep_tls_state_at_exit();
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, allocate, wiping_free, wiping_realloc, copy_string,
                         allocate_zeroed);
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

namespace {

// The kept handles of each kind; the vectors hold their full capacity from the start, so that
// nothing is allocated under the lock.
struct EasyPool {
  std::mutex lock;
  std::array<std::vector<EasyHandle>, 2> kept;  // [cookie_engine]

  EasyPool() {
    for (std::vector<EasyHandle>& handles : kept) handles.reserve(kMaxKeptEasyHandles);
  }

  std::vector<EasyHandle>& of_kind(bool cookie_engine) { return kept[cookie_engine ? 1 : 0]; }

  static EasyPool* instance() {
    // Made at the first request, when memory for it may be short: then no handle is kept.
    static EasyPool* const pool = [] {
      try {
        return new EasyPool;
      } catch (const std::bad_alloc&) {
        return static_cast<EasyPool*>(nullptr);
      }
    }();
    return pool;
  }
};

}  // namespace

EasyHandle take_easy_handle(bool cookie_engine) {
  if (EasyPool* pool = EasyPool::instance()) {
    std::lock_guard guard(pool->lock);
    std::vector<EasyHandle>& handles = pool->of_kind(cookie_engine);
    if (!handles.empty()) {
      EasyHandle easy = std::move(handles.back());
      handles.pop_back();
      return easy;
    }
  }
  return EasyHandle(curl_easy_init());
}

void give_back_easy_handle(EasyHandle easy, bool cookie_engine) {
  if (!easy) return;
  EasyPool* pool = EasyPool::instance();
  if (pool == nullptr) return;  // `easy` is cleaned up on return
  // libcurl 7.88's reset drops the handle's list of cookie files without freeing it: the list
  // goes first (with the shared store, no cookie is lost by it).
  if (cookie_engine) curl_easy_setopt(easy.get(), CURLOPT_COOKIEFILE, nullptr);
  curl_easy_reset(easy.get());
  std::lock_guard guard(pool->lock);
  std::vector<EasyHandle>& handles = pool->of_kind(cookie_engine);
  if (handles.size() < kMaxKeptEasyHandles) handles.push_back(std::move(easy));
  // Otherwise `easy` is cleaned up once the call is over, outside the lock.
}

}  // namespace platform::wininet
