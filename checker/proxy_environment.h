// The proxy the environment names for the service, read as curl reads it.
//
// For an https:// service: https_proxy, else HTTPS_PROXY; for an http:// one: http_proxy (only
// in lower case, as curl: a CGI program gets HTTP_PROXY from a request's "Proxy:" header); then
// for either all_proxy, else ALL_PROXY. An empty variable counts as unset. no_proxy, else
// NO_PROXY, lists hosts that go direct, as curl 7.88 reads it: the value "*" alone for every
// host; otherwise entries separated by commas or blanks. A host name matches an entry that is
// it or a domain above it, letter case ignored, a trailing "." of either and a leading "." of
// the entry ignored. An IP address matches only entries of its own family that are it or, in
// CIDR form, a network around it ("127.0.0.0/8", "::1/128"; "/0" or no prefix compares the
// whole address); an IPv6 entry may stand in brackets. (curl 7.88 itself compares an IPv6
// address of a URL as a name; here it is compared as an address.)
//   https://safe.example/ with https_proxy=http://p:3128          -> "p:3128"
//   the same with no_proxy=".example"                             -> "" (direct)
//   http://[::1]:8765/ with http_proxy=p:1, no_proxy=::1/128      -> "" (direct)
//   http://safe.example/ with HTTP_PROXY=p:1 only                 -> "" (direct)
//   http://safe.example/ with http_proxy=u:pw@p                   -> "http://u:pw@p:1080"
#pragma once

#include <functional>
#include <string>

#include "http_url.h"
#include "safeurl/platform/secrets.h"

namespace safeurl::checker {

// Reads one environment variable: its value, or nullptr when it is unset (std::getenv).
using EnvironmentLookup = std::function<const char*(const char* name)>;

// A variable whose proxy names a user and password ("http://user:secret@p:3128", as curl takes
// it) gives them to the proxy: the choice is then a proxy URL with them, which is a secret. A
// message never holds the password: it shows "http://user:***@p:3128".
struct ProxyChoice {
  platform::SecretString proxy;  // "host:port" or "http://user:password@host:port"; empty: direct
  std::string error;             // not empty: the variable holds no usable proxy, and says which
};

ProxyChoice proxy_from_environment(const HttpUrl& service, const EnvironmentLookup& lookup);

}  // namespace safeurl::checker
