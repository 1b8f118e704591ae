#include "safeurl/http/url.h"

#include "safeurl/text/extract.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

// Everything in front of the first ":", or the whole host when it has none.
Text strip_port(const Text& s) {
  const int colon = find_text(s, ":");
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

}  // namespace

Text url_host(const Text& url, bool main_domain, bool keep_port, std::optional<int> levels) {
  Text s = levels ? host_by_levels(url, main_domain, *levels) : host_standard(url, main_domain);
  return keep_port ? s : strip_port(s);
}

int url_port(const Text& url) {
  const Text host = url_host(url, false, true);
  if (find_text(host, ":") != -1) return to_int(behind(host, find_text_reverse(host, ":")));
  return text_equal(text_left(to_lower(url), 5), "https") ? 443 : 80;
}

Text url_path(const Text& url) {
  const int at = find_text(url, url_host(url), 1, true);
  const int slash = find_text(url, "/", at, true);
  return slash == -1 ? Text("/") : behind(url, slash - 1);
}

}  // namespace safeurl
