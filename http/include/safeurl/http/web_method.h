// Method codes of web_request and Request::method.
#pragma once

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

}  // namespace safeurl
