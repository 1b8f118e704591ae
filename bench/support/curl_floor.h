// The floor of one form POST: libcurl's easy interface, one handle kept across exchanges so
// that its connection is reused (the tool's HTTP layer keeps its connections too), with only the
// options that shape the request the tool's HTTP layer sends, so that the request is byte for
// byte the tool's (a benchmark checks that with RequestRecorder before it times anything). No
// cookie engine: the query sends and keeps no cookie. Also the floor's form body: the texts
// in GBK through iconv, form-encoded.
//
//   FloorPost post(url);
//   std::string answer;
//   if (post.run(floor_form_body(user, password, url_utf8), &answer)) use(answer);
#pragma once

#include <curl/curl.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "safeurl/http/user_agent.h"

namespace bench_support {

// UTF-8 `in` in GBK, through one iconv descriptor opened at the first use (one thread).
inline std::string to_gbk(const std::string& in_utf8) {
  static const iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string in = in_utf8;
  std::string out(in.size() * 2, '\0');
  char* from = in.data();
  std::size_t from_left = in.size();
  char* to = out.data();
  std::size_t to_left = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  iconv(cd, &from, &from_left, &to, &to_left);
  out.resize(out.size() - to_left);
  return out;
}

// application/x-www-form-urlencoded over bytes: letters, digits and "*-._" stay, a space is
// "+", every other byte "%XX".
inline std::string form_encode(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::strchr("*-._", c) != nullptr) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The query's form body for three UTF-8 texts.
inline std::string floor_form_body(const std::string& user, const std::string& password,
                                   const std::string& url) {
  return "username=" + form_encode(to_gbk(user)) + "&password=" + form_encode(to_gbk(password)) +
         "&url=" + form_encode(to_gbk(url));
}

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
  ~FloorPost() {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }
  FloorPost(const FloorPost&) = delete;
  FloorPost& operator=(const FloorPost&) = delete;

  // One exchange sending `body`; the body of the answer into *answer. False when it did not
  // complete.
  bool run(const std::string& body, std::string* answer) {
    if (easy_ == nullptr) easy_ = curl_easy_init();
    if (easy_ == nullptr) return false;
    set_up(easy_, body, answer);
    return curl_easy_perform(easy_) == CURLE_OK;
  }

  // Sets `easy` up for one exchange sending `body` (kept by the caller until it ends) into
  // *answer, as run() does; for a floor driving many handles at once.
  void set_up(CURL* easy, const std::string& body, std::string* answer) const {
    answer->clear();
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
    curl_easy_setopt(easy, CURLOPT_USERAGENT, safeurl::kDefaultUserAgent);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &FloorPost::collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, answer);
  }

 private:
  static std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }

  std::string url_;
  curl_slist* headers_ = nullptr;
  CURL* easy_ = nullptr;  // kept, with its connection, from the first run on
};

}  // namespace bench_support
