#include "safeurl/http/url.h"

#include "safeurl/text/extract.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

// The position of the "]" closing the IPv6 literal that `host_with_port` begins with, or npos.
// An IPv6 literal is "[" then hex digits, ":" and "." holding at least one ":", then "]", with
// nothing behind it but a ":" and a port: "[::1]", "[fe80::a:1]:8080", "[::ffff:1.2.3.4]".
// Anything else in brackets ("[+.1]", "[v1.x]", "[::1]x:80") is an ordinary host.
std::size_t ipv6_literal_close(std::string_view s) {
  if (!s.starts_with('[')) return std::string_view::npos;
  const std::size_t close = s.find(']');
  if (close == std::string_view::npos || (close + 1 < s.size() && s[close + 1] != ':'))
    return std::string_view::npos;
  const std::string_view inside = s.substr(1, close - 1);
  const bool literal =
      inside.find(':') != std::string_view::npos &&
      inside.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
  return literal ? close : std::string_view::npos;
}

// The position of the ":" in front of the port of `host_with_port`, or -1 when it names none.
// An IPv6 literal holds colons of its own: only one right behind its "]" counts. Any other
// host's port starts at its first ":" (`last` false) or its last.
int port_colon(const Text& host_with_port, bool last) {
  const std::string_view s = host_with_port.view();
  if (const std::size_t close = ipv6_literal_close(s); close != std::string_view::npos) {
    return close + 1 < s.size() ? static_cast<int>(close) + 2 : -1;
  }
  return last ? find_text_reverse(host_with_port, ":") : find_text(host_with_port, ":");
}

// Everything in front of the port's ":", or the whole host when it names no port.
Text strip_port(const Text& s) {
  const int colon = port_colon(s, false);
  return colon == -1 ? s : text_left(s, colon - 1);
}

// The text behind position `pos` (its last length - pos bytes).
Text behind(const Text& s, int pos) { return text_right(s, text_length(s) - pos); }

Text host_standard(const Text& url, bool main_domain) {
  Text s = to_lower(url);
  if (!text_equal(text_right(s, 1), "/")) s = concat_text(s, "/");
  if (text_equal(text_left(s, 8), "https://")) {
    s = text_between(s, "https://", "/");
  } else {
    if (find_text(s, "http://") == -1) s = concat_text("http://", s);
    s = text_between(s, "http://", "/");
  }
  if (main_domain) {
    const TextArray labels = split_text(s, ".");
    const int n = array_count(labels);
    if (n > 1) s = concat_text(labels.at(n - 1), ".", labels.at(n));
  }
  return s;
}

Text host_by_levels(const Text& url, bool main_domain, int levels) {
  Text s = to_lower(url);
  s = replace_text(s, "http://", Text(), 1, -1, true);
  s = replace_text(s, "https://", Text(), 1, -1, true);
  const int slash = find_text(s, "/");
  if (slash != -1) s = text_left(s, slash - 1);

  int p = text_length(s);
  // Once no "." is left in front of p, p stays -1: stop there rather than count on.
  for (int i = 0; i < levels && p != -1; ++i) p = find_text_reverse(s, ".", p);
  const int q = find_text_reverse(s, ".", p);
  if (q == -1) return s;
  if (main_domain) return behind(s, q);
  const int r = find_text_reverse(s, ".", q);
  return r == -1 ? s : behind(s, r);
}

// The port of `url` whose host with its port is `host_with_port`.
int port_of(const Text& url, const Text& host_with_port) {
  if (const int colon = port_colon(host_with_port, true); colon != -1) {
    return to_int(behind(host_with_port, colon));
  }
  return text_equal(text_left(to_lower(url), 5), "https") ? 443 : 80;
}

// True unless `host_with_port` names a port other than 1..65535 in plain decimal digits.
bool port_as_written(const Text& host_with_port) {
  const int colon = port_colon(host_with_port, true);
  if (colon == -1) return true;
  const std::string_view digits = host_with_port.view().substr(static_cast<std::size_t>(colon));
  if (digits.empty() || digits.size() > 5) return false;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

// The path of `url` whose host is `host`.
Text path_of(const Text& url, const Text& host) {
  const int at = find_text(url, host, 1, true);
  const int slash = find_text(url, "/", at, true);
  return slash == -1 ? Text("/") : behind(url, slash - 1);
}

}  // namespace

Text url_host(const Text& url, bool main_domain, bool keep_port, std::optional<int> levels) {
  Text s = levels ? host_by_levels(url, main_domain, *levels) : host_standard(url, main_domain);
  return keep_port ? s : strip_port(s);
}

int url_port(const Text& url) { return port_of(url, url_host(url, false, true)); }

Text url_path(const Text& url) { return path_of(url, url_host(url)); }

UrlParts url_parts(const Text& url) {
  const Text host_with_port = host_standard(url, false);
  UrlParts parts;
  parts.host = strip_port(host_with_port);
  parts.port = port_of(url, host_with_port);
  parts.port_as_written = port_as_written(host_with_port);
  parts.path = path_of(url, parts.host);
  return parts;
}

}  // namespace safeurl
