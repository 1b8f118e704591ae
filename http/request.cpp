#include "safeurl/http/request.h"

namespace safeurl {

std::string_view error_text(WebError error) {
  switch (error) {
    case WebError::kNone:
      return "none";
    case WebError::kCannotOpen:
      return "cannot open";
    case WebError::kNameNotResolved:
      return "name not resolved";
    case WebError::kCannotConnect:
      return "cannot connect";
    case WebError::kTimedOut:
      return "timed out";
    case WebError::kTlsRejected:
      return "tls rejected";
    case WebError::kTooManyRedirects:
      return "too many redirects";
    case WebError::kInvalidResponse:
      return "invalid response";
    case WebError::kHeadTooLarge:
      return "head too large";
    case WebError::kBodyTooLarge:
      return "body too large";
    case WebError::kIncomplete:
      return "incomplete";
    case WebError::kCancelled:
      return "cancelled";
    case WebError::kClosedNotResent:
      return "closed before an answer, not sent again";
    case WebError::kNoThread:
      return "cannot start a thread";
    case WebError::kOutOfMemory:
      return "out of memory";
    case WebError::kProxyForm:
      return "proxy is not one host[:port] or http://[user:password@]host[:port] "
             "(a list such as \"http=H https=H\" is not taken)";
    case WebError::kNoMemoryToSend:
      return "out of memory, not sent";
    case WebError::kNoAnswer:
      return "closed without an answer";
    case WebError::kProxyNameNotResolved:
      return "proxy name not resolved";
    case WebError::kProxyCannotConnect:
      return "cannot connect to the proxy";
    case WebError::kProxyRefused:
      return "refused by the proxy";
  }
  return "unknown";
}

}  // namespace safeurl
