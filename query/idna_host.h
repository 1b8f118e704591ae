// The host of a URL to check in its IDNA form, for a host the form's GBK cannot carry: the
// service is then asked about the same name in the ASCII spelling every resolver knows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace safeurl {

// `url` (UTF-8) with its host, when that holds a character beyond ASCII, replaced by the host's
// IDNA form: NFC, then the A-labels of IDNA2008 with the UTS #46 mapping, and the transitional
// mapping where that refuses a character (an emoji, a symbol), as curl resolves such names.
// Everything around the host stays byte for byte. nullopt when the host is all ASCII or IDNA
// refuses it (text that is not UTF-8, a label it forbids).
// The host is read as the service reads the URL: behind "scheme://" when the URL opens with one
// (after leading blanks), up to the first "/", "?", "#" or "\", behind the authority's last "@",
// in front of its first ":".
//   url_with_idna_host("http://ไทย.Blocked.example/ไทย") == "http://xn--o3cw4h.blocked.example/ไทย"
//   url_with_idna_host("u@straße.example:81/") == "u@xn--strae-oqa.example:81/"
//   url_with_idna_host("http://☃.example/") == "http://xn--n3h.example/"
//   url_with_idna_host("http://www.example/ไทย") == nullopt    (an ASCII host)
//   url_with_idna_host("http://\xff.example/") == nullopt       (not UTF-8)
std::optional<std::string> url_with_idna_host(std::string_view url);

}  // namespace safeurl
