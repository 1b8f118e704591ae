// The floor of one form POST: libcurl's easy interface, a fresh handle per exchange (the tool
// opens fresh handles per call, so neither side reuses a connection), with the options the
// tool's HTTP layer sets, so that the request is byte for byte the tool's (a benchmark checks
// that with RequestRecorder before it times anything).
//
//   FloorPost post(url);
//   std::string answer;
//   if (post.run(form_body, &answer)) use(answer);
#pragma once

#include <curl/curl.h>

#include <string>

#include "safeurl/http/web_request.h"

namespace bench_support {

class FloorPost {
 public:
  // POSTs to `url` with the header block the tool completes for a form post.
  explicit FloorPost(std::string url) : url_(std::move(url)) {
    const std::string referer = "Referer: " + url_;
    // The tool's completed block, then the lines it adds to switch off libcurl's own headers.
    for (const char* line :
         {"Accept: */*", referer.c_str(), "Accept-Language: zh-cn",
          "Content-Type: application/x-www-form-urlencoded", "Expect:", "Proxy-Connection:"}) {
      headers_ = curl_slist_append(headers_, line);
    }
  }
  ~FloorPost() { curl_slist_free_all(headers_); }
  FloorPost(const FloorPost&) = delete;
  FloorPost& operator=(const FloorPost&) = delete;

  // One exchange sending `body`; the body of the answer into *answer. False when it did not
  // complete.
  bool run(const std::string& body, std::string* answer) {
    answer->clear();
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return false;
    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 60000L);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the cookie engine, as the tool's store
    curl_easy_setopt(easy, CURLOPT_USERAGENT, safeurl::kDefaultUserAgent);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &FloorPost::collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, answer);
    const CURLcode rc = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return rc == CURLE_OK;
  }

 private:
  static std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }

  std::string url_;
  curl_slist* headers_ = nullptr;
};

}  // namespace bench_support
