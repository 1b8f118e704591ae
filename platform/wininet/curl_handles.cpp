// libcurl set up once with its wiping allocator, its handles' holders and new easy handles.
#include "curl_handles.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "safeurl/platform/secrets.h"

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

std::atomic<std::uint64_t> allocation_failures{0};

// `block`, counted in allocation_failures when it is null.
void* counted(void* block) {
  if (block == nullptr) allocation_failures.fetch_add(1, std::memory_order_relaxed);
  return block;
}

// libcurl's allocator: the C library's, with every block zeroed before it goes back.
void wiping_free(void* block) {
  if (block == nullptr) return;
  platform::wipe_bytes({static_cast<const char*>(block), malloc_usable_size(block)});
  std::free(block);
}

// A block that grows moves by hand, so that the old one is wiped; one that shrinks stays.
void* wiping_realloc(void* block, std::size_t size) {
  if (block == nullptr) return counted(std::malloc(size));
  if (size == 0) {
    wiping_free(block);
    return nullptr;
  }
  const std::size_t held = malloc_usable_size(block);
  if (size <= held) return block;
  void* moved = counted(std::malloc(size));
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, held);
  wiping_free(block);
  return moved;
}

char* copy_string(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(counted(std::malloc(size)));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void* allocate(std::size_t size) { return counted(std::malloc(size)); }
void* allocate_zeroed(std::size_t count, std::size_t size) {
  return counted(std::calloc(count, size));
}

}  // namespace

void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    keep_tls_state_at_exit();
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, allocate, wiping_free, wiping_realloc, copy_string,
                         allocate_zeroed);
  });
}

std::uint64_t curl_allocation_failures() {
  return allocation_failures.load(std::memory_order_relaxed);
}

bool append_header(HeaderList& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (grown == nullptr) return false;
  // The grown list starts where the old one did: hand the head over without freeing it.
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

EasyHandle new_easy_handle() {
  ensure_curl_ready();
  return EasyHandle(curl_easy_init());
}

}  // namespace platform::wininet
