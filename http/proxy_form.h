// The one form of proxy a request takes, told apart from the proxy lists of the platform layer.
#pragma once

#include "safeurl/text/text.h"

namespace safeurl {

// True when `proxy` is empty (no proxy) or names one proxy, in one of the forms the request
// routine takes: "host", "host:port", "[v6]:port" or "http://[user[:password]@]host[:port][/]".
// False for a list (entries separated by blanks or ";"), a per-scheme entry ("http=H",
// "https=H") and a URL of any scheme but "http://". Whether the one proxy is well formed (its
// port, say) is the platform layer's to tell.
//   is_one_proxy("127.0.0.1:3128") == true;  is_one_proxy("http://u:p=w@[::1]:1/") == true
//   is_one_proxy("http=h:1 https=h:1") == false;  is_one_proxy("h:1;g:2") == false
//   is_one_proxy("https://h:1") == false;  is_one_proxy("socks5://h:1") == false
bool is_one_proxy(const Text& proxy);

}  // namespace safeurl
