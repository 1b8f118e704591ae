// Owning holders for libcurl's handles, so no easy, multi, share or list handle outlives its
// owner on any return path.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>

namespace platform::wininet {

// Initialises libcurl once per process; safe to call from any thread, any number of times.
// libcurl's memory is wiped when it frees it: its request buffer holds a posted body (a form
// with a password) and would otherwise leave it in freed memory. When the program initialised
// libcurl itself first, libcurl keeps the program's allocator and nothing is wiped.
void ensure_curl_ready();

// How many of libcurl's allocations have failed in this process so far: a transfer that ends as
// out of memory while it did not move ran into one of libcurl's own bounds instead.
std::uint64_t curl_allocation_failures();

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFreeDeleter {
  void operator()(char* text) const { curl_free(text); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlText = std::unique_ptr<char, CurlFreeDeleter>;

// Appends `line` to `list`; false when libcurl cannot allocate (the list is then unchanged).
bool append_header(HeaderList& list, const char* line);

// A new easy handle, or null when libcurl has no memory. Each hop has one of its own, cleaned up
// when the hop ends: a handle that ran a transfer keeps state a reset does not clear (libcurl
// 7.88 keeps a pointer to the last header it stored, freed with it, and folds a next answer's
// line that starts with a blank onto it), so handles are never reused.
EasyHandle new_easy_handle();

}  // namespace platform::wininet
