// The rules for a connection the cache kept: when it is unfit for the next request, and which
// requests libcurl may send again on a new connection after a kept one died under them; and the
// record of the layer's sockets that lets a kept connection's socket be found before a request
// goes out on it.
#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::wininet {

// True when `verb` is idempotent (GET, HEAD, PUT, DELETE, OPTIONS, TRACE; exact case): the same
// request sent twice does what it does once, so a request whose kept connection closed before
// an answer came may go again. POST, PATCH, CONNECT and any other verb may not: the server may
// have acted on it.
//   may_send_again("GET") == true;  may_send_again("POST") == false;  may_send_again("get") ==
//   false
bool may_send_again(std::string_view verb);

// True when the idle connection `socket` holds bytes nobody asked for (a late or unsolicited
// response), its peer has closed it, or it has an error: its next answer could not be told from
// what is already waiting, so it must not carry another request. Looks without reading or
// waiting (MSG_PEEK, non-blocking). False for CURL_SOCKET_BAD.
bool readable_while_idle(curl_socket_t socket);

// Every socket libcurl opened for the layer and has not closed, through libcurl's open and close
// callbacks. libcurl tells a request's connection only by its addresses before the request is
// sent; this finds the socket from them. Safe from any thread.
class OpenSockets {
 public:
  // The process's record, never destroyed: libcurl closes a cached connection whenever it
  // likes, with the callback of the transfer that opened it.
  static OpenSockets& instance();

  // CURLOPT_OPENSOCKETFUNCTION's work: a new socket for `address`, recorded; CURL_SOCKET_BAD
  // when the system refuses one, or with errno ENOMEM when there is no memory to record it (the
  // socket is then closed). Never throws: it runs inside libcurl's frames.
  curl_socket_t open(const curl_sockaddr& address);
  // CURLOPT_CLOSESOCKETFUNCTION's, with `self` the record.
  static int close_callback(void* self, curl_socket_t socket);

  // The recorded socket connected from `local_port` to `peer_ip`:`peer_port` (as libcurl's
  // pre-request callback gives them, e.g. "127.0.0.1", "::1"); CURL_SOCKET_BAD when none is.
  // Allocates nothing: it runs inside libcurl's frames.
  curl_socket_t find(int local_port, std::string_view peer_ip, int peer_port);

 private:
  struct Entry {
    curl_socket_t socket = CURL_SOCKET_BAD;
    bool addresses_known = false;  // filled in once the socket is connected
    int local_port = 0;
    int peer_port = 0;
    std::array<char, 46> peer_ip{};  // numeric, NUL-terminated (INET6_ADDRSTRLEN)
  };
  OpenSockets() = default;
  static bool read_addresses(Entry& entry);

  std::mutex lock_;
  std::vector<Entry> entries_;
};

}  // namespace platform::wininet
