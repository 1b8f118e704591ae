// Method codes of web_request and Request::method.
#pragma once

#include "safeurl/platform/cxx20.h"

namespace safeurl {

// A code outside 0..7 is taken as 0 (GET). A plain enum on purpose: a method travels as the int
// code (web_request's argument, Request::method), and kPost is that int without a cast.
enum WebMethod : int {
  kGet = 0,
  kPost = 1,
  kHead = 2,
  kPut = 3,
  kOptions = 4,
  kDelete = 5,
  kTrace = 6,
  kConnect = 7,
};

// The method a code stands for: the code itself for 0..7, else GET.
//   effective_method(kPost) == kPost;  effective_method(8) == kGet;  effective_method(-1) == kGet
constexpr WebMethod effective_method(int code) {
  return code < kGet || code > kConnect ? kGet : static_cast<WebMethod>(code);
}

// The request line's verb of `method`, in upper case; a switch with no default, so that a new
// method cannot go without its verb (-Wswitch).
//   verb(kPost) == "POST";  verb(kConnect) == "CONNECT"
constexpr const char* verb(WebMethod method) {
  switch (method) {
    case kGet:
      return "GET";
    case kPost:
      return "POST";
    case kHead:
      return "HEAD";
    case kPut:
      return "PUT";
    case kOptions:
      return "OPTIONS";
    case kDelete:
      return "DELETE";
    case kTrace:
      return "TRACE";
    case kConnect:
      return "CONNECT";
  }
  return "GET";  // not a WebMethod: taken as GET, as effective_method() takes it
}

}  // namespace safeurl
