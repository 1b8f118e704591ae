// The words of the HTTP client layer (wininet.h): its integer type, its handle type, and the
// access types, flags, query levels and options its operations take.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <cstdint>

namespace platform::wininet {

using DWORD = std::uint32_t;
using HINTERNET = struct InternetHandle*;  // opaque

// Access types of InternetOpenA.
inline constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;
// Service of InternetConnectA.
inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;
// Request flags of HttpOpenRequestA. RELOAD and NEED_FILE change nothing here: the layer has no
// cache and keeps no file copy. SECURE makes the exchange HTTPS (port 0 then means 443).
// IGNORE_REDIRECT_TO_HTTPS lets a plain-HTTP request follow a redirect to HTTPS; without it such
// a redirect is not followed and is itself the response.
inline constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
inline constexpr DWORD INTERNET_FLAG_NEED_FILE = 0x00000010;
inline constexpr DWORD INTERNET_FLAG_NO_COOKIES = 0x00080000;
inline constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
inline constexpr DWORD INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS = 0x00004000;
// Info levels of HttpQueryInfoA. RAW_HEADERS_CRLF: the status line and every header line as
// received, each ended by "\r\n", NUL-terminated. CONTENT_LENGTH: the length the response
// declares, in decimal digits, NUL-terminated.
inline constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
// PROXY_STATUS_CODE: after HttpSendRequestA failed with ERROR_INTERNET_PROXY_REFUSED, the status
// the proxy refused it with, in decimal digits, NUL-terminated.
inline constexpr DWORD HTTP_QUERY_PROXY_STATUS_CODE = 0x10001;
// Options of InternetSetOptionA, each a DWORD of milliseconds (0: as settings() reads 0):
inline constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
inline constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
inline constexpr DWORD INTERNET_OPTION_TOTAL_TIMEOUT = 0x10001;
// ... a std::uint64_t of bytes;
inline constexpr DWORD INTERNET_OPTION_MAX_BODY_BYTES = 0x10002;
// ... and a path, `length` bytes without a NUL: a PEM file of CA certificates and a directory of
// hashed CA certificates that the request's TLS connections trust (empty: as settings()).
inline constexpr DWORD INTERNET_OPTION_CA_FILE = 0x10003;
inline constexpr DWORD INTERNET_OPTION_CA_PATH = 0x10004;
// Option of InternetQueryOptionA on a request: the absolute URL of its final response,
// NUL-terminated.
inline constexpr DWORD INTERNET_OPTION_URL = 34;

}  // namespace platform::wininet
