#include "tests/platform/wininet/exchange.h"

#include <utility>

namespace wininet_test {

Exchange exchange(const Call& call) {
  using namespace platform::wininet;
  Exchange result;
  HINTERNET internet = InternetOpenA(call.agent, call.access, call.proxy, call.bypass, 0);
  HINTERNET connection = internet ? InternetConnectA(internet, call.host.c_str(), call.port,
                                                     nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)
                                  : nullptr;
  HINTERNET request = connection
                          ? HttpOpenRequestA(connection, call.verb.c_str(), call.object.c_str(),
                                             "HTTP/1.1", nullptr, nullptr, call.flags, 0)
                          : nullptr;
  result.opened = request != nullptr;
  if (request) {
    result.sent = HttpSendRequestA(request, call.headers.empty() ? nullptr : call.headers.data(),
                                   static_cast<DWORD>(call.headers.size()),
                                   call.body.empty() ? nullptr : call.body.data(),
                                   static_cast<DWORD>(call.body.size()));
    result.send_error = last_error();
    char block[1024];
    for (;;) {
      DWORD got = 0;
      bool ok = InternetReadFile(request, block, sizeof block, &got);
      if (!ok) {
        result.read_ok = false;
        result.read_error = last_error();
        break;
      }
      if (got == 0) break;
      result.body.append(block, got);
    }
    for (const auto& [level, out] :
         {std::pair{HTTP_QUERY_RAW_HEADERS_CRLF, &result.raw_headers},
          std::pair{HTTP_QUERY_PROXY_STATUS_CODE, &result.proxy_status}}) {
      DWORD length = 0;
      if (!HttpQueryInfoA(request, level, nullptr, &length, nullptr) &&
          last_error() == ERROR_INSUFFICIENT_BUFFER) {
        std::string text(length, '\0');
        if (HttpQueryInfoA(request, level, text.data(), &length, nullptr))
          *out = text.substr(0, length);
      }
    }
  }
  InternetCloseHandle(request);
  InternetCloseHandle(connection);
  InternetCloseHandle(internet);
  return result;
}

}  // namespace wininet_test
