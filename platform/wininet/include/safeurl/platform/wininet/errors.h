// The codes last_error() (wininet.h) reports, and that the layer's pieces pass between them.
#pragma once

#include "safeurl/platform/cxx20.h"

#include "safeurl/platform/wininet/types.h"

namespace platform::wininet {

// A plain enum over DWORD on purpose: a code travels as the DWORD last_error() gives, and a
// switch over ErrorCode with no default names a code it misses (-Wswitch).
enum ErrorCode : DWORD {
  ERROR_SUCCESS = 0,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_INVALID_HANDLE = 6,
  // Memory ran out before anything of the request went out: the request could not be made.
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_MAX_THRDS_REACHED = 164,  // the system could not start a thread
  ERROR_INTERNET_TIMEOUT = 12002,
  ERROR_INTERNET_NAME_NOT_RESOLVED = 12007,
  ERROR_INTERNET_CANNOT_CONNECT = 12029,
  ERROR_INTERNET_CONNECTION_RESET = 12031,
  ERROR_INTERNET_CONNECTION_ABORTED = 12030,   // closed before the whole body
  ERROR_INTERNET_SECURITY_CERT_ERROR = 12044,  // any rejected certificate
  ERROR_HTTP_HEADER_NOT_FOUND = 12150,         // no response yet
  ERROR_INTERNET_RESPONSE_TOO_LARGE = 12200,   // body over max_body_bytes
  ERROR_INTERNET_INTERNAL_ERROR = 12004,
  ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018,
  ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019,  // e.g. read before send
  ERROR_INTERNET_OPERATION_CANCELLED = 12017,     // its handle was closed
  ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152,     // malformed or oversized headers
  ERROR_HTTP_REDIRECT_FAILED = 12156,             // more than 10 redirects
  ERROR_HTTP_HEADERS_TOO_LARGE = 12201,           // a response head over 256 KiB
  // The connection closed before an answer came; the request, not idempotent, was not sent again.
  ERROR_HTTP_NOT_RESENT = 12202,
  ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157,  // TLS handshake failed
  // The server took the request and closed the connection without an answer (nothing, or only an
  // interim 1xx answer).
  ERROR_HTTP_NO_ANSWER = 12203,
  // Memory ran out after the request went out: its answer could not be taken.
  ERROR_HTTP_ANSWER_OUT_OF_MEMORY = 12204,
  // The proxy's host name does not resolve, or the proxy cannot be reached (refused, unreachable).
  ERROR_INTERNET_PROXY_NAME_NOT_RESOLVED = 12205,
  ERROR_INTERNET_PROXY_CANNOT_CONNECT = 12206,
  // The proxy refused the request: a tunnel's CONNECT answered with a status other than 2xx, or a
  // 407 through a plain-HTTP proxy. HTTP_QUERY_PROXY_STATUS_CODE gives its status.
  ERROR_INTERNET_PROXY_REFUSED = 12207,
};

}  // namespace platform::wininet
