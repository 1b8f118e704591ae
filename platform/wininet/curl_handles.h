// Owning holders for libcurl's handles, so no easy, multi, share or list handle outlives its
// owner on any return path.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>

namespace platform::wininet {

// Initialises libcurl once per process; safe to call from any thread, any number of times.
// libcurl's memory is wiped when it frees it: its request buffer holds a posted body (a form
// with a password) and would otherwise leave it in freed memory. When the program initialised
// libcurl itself first, libcurl keeps the program's allocator and nothing is wiped.
void ensure_curl_ready();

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

// Easy handles kept for reuse, so that a request does not pay for making and freeing one (with
// its buffers) each time. A handle comes back reset (curl_easy_reset: none of the last
// request's options stays). What a reset keeps is the cookie engine's state, so handles that had
// it switched on are kept apart and serve only requests that use it too. Safe from any thread;
// never destroyed, like every process-wide state the layer's threads touch.
//   EasyHandle easy = take_easy_handle(/*cookie_engine=*/true);  // null when libcurl has no memory
//   ...
//   give_back_easy_handle(std::move(easy), /*cookie_engine=*/true);
EasyHandle take_easy_handle(bool cookie_engine);
// Takes `easy` back, reset; call once it is in no multi handle. Past kMaxKeptEasyHandles of a
// kind it is cleaned up instead.
void give_back_easy_handle(EasyHandle easy, bool cookie_engine);
inline constexpr std::size_t kMaxKeptEasyHandles = 8;

}  // namespace platform::wininet
