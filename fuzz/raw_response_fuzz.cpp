// The HTTP layer on arbitrary responses: the tests' raw socket server on 127.0.0.1, a thread of
// this process, answers every connection with the current input, byte for byte, and closes it;
// web_request fetches from it through the real platform layer. Redirects are never followed, so
// no request leaves the loopback server.
//
// Checked:
// - headers_out is empty, or it is what was received: a run of consecutive lines of the input's
//   head, the first a status line, each ended by "\r\n" in place of its own line end (a text
//   ends at its first zero byte, so a line with one is cut there and ends the run). It is also
//   the text the header capture keeps when fed the input's lines directly.
// - cookies_out holds, for every "Set-Cookie: " line of headers_out, its value up to its first
//   ";", joined by "; "; with merging, those cookies merged into the given ones.
// - the body returned is no longer than the input.
// The header capture is also fed the input's lines directly: its text is a run of input lines
// and never passes its bound (a capture bounded to half the input refuses the line that would
// pass it, and holds what the unbounded one holds when it refused none).
//
// Input: one mode byte (bit 0: merge into given cookies, bit 1: a given cookie text, bits 2-3:
// GET, HEAD, POST with a short body, GET), then the response.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "raw_headers.h"
#include "safeurl/http/cookies.h"
#include "safeurl/http/web_request.h"
#include "safeurl/platform/wininet/wininet.h"
#include "safeurl/text/text_ops.h"
#include "tests/support/raw_server.h"

namespace {

// The response every connection gets, set before each exchange.
class CurrentResponse {
 public:
  void set(std::string_view response) {
    std::lock_guard<std::mutex> lock(mutex_);
    response_.assign(response);
  }
  std::string get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return response_;
  }

 private:
  mutable std::mutex mutex_;
  std::string response_;
};

// The layer's bounds for these exchanges set, a server that answers each connection with
// `current`, ends its side and waits for the client to close (so no unread bytes turn the close
// into a reset). It is stopped at the process's exit.
safeurl::testing_support::RawServer& serve(const CurrentResponse& current) {
  namespace wi = platform::wininet;
  wi::update_settings([](wi::Settings& s) {
    s.connect_timeout_ms = 2000;
    s.receive_timeout_ms = 300;
  });
  using safeurl::testing_support::Connection;
  static safeurl::testing_support::RawServer server(
      [&current](Connection& connection, const std::string& /*request*/) {
        if (!connection.send(current.get())) return;
        connection.finish();
        connection.wait_for_peer_close();
      });
  return server;
}

bool at_marker(std::string_view s, std::size_t i, std::string_view marker, bool ignore_case);

// The lines of `s` cut at "\n", each without its trailing CR and LF bytes; a last piece
// without a line feed is a line too.
std::vector<std::string_view> input_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  while (!s.empty()) {
    const std::size_t lf = s.find('\n');
    std::string_view line = s.substr(0, lf);
    s.remove_prefix(lf == std::string_view::npos ? s.size() : lf + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// The "\r\n"-ended lines of a captured text; nullopt-like empty result with ok=false when the
// text does not end in "\r\n".
bool captured_lines(std::string_view text, std::vector<std::string_view>* out) {
  out->clear();
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) return false;
    out->push_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  return true;
}

// True when `got` is a run of consecutive input lines, the first a status line, each equal to
// its input line or (the last only) to the input line cut at its first zero byte.
bool is_run_of(const std::vector<std::string_view>& got,
               const std::vector<std::string_view>& lines) {
  // libcurl takes "HTTP/" in any letter case as the start of a status line.
  if (got.empty() || !at_marker(got.front(), 0, "HTTP/", true)) return false;
  for (std::size_t start = 0; start + got.size() <= lines.size(); ++start) {
    bool match = true;
    for (std::size_t i = 0; i < got.size() && match; ++i) {
      const std::string_view want = lines[start + i];
      if (got[i] == want) continue;
      const std::size_t zero = want.find('\0');
      match =
          i + 1 == got.size() && zero != std::string_view::npos && got[i] == want.substr(0, zero);
    }
    if (match) return true;
  }
  return false;
}

// The text toolkit walks GBK by characters: a byte of 0x80 or more and the byte after it are
// one character, so the cookie rules below search the same way. Position of the next
// character behind the one at `i`.
std::size_t next_char(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]) >= 0x80 && i + 1 < s.size() ? i + 2 : i + 1;
}

bool at_marker(std::string_view s, std::size_t i, std::string_view marker, bool ignore_case) {
  if (s.size() - i < marker.size()) return false;
  for (std::size_t k = 0; k < marker.size(); ++k) {
    char c = s[i + k], m = marker[k];
    if (ignore_case && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (ignore_case && m >= 'A' && m <= 'Z') m = static_cast<char>(m + 32);
    if (c != m) return false;
  }
  return true;
}

// First character position at or after `from` where `marker` starts, or npos.
std::size_t find_gbk(std::string_view s, std::string_view marker, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); i = next_char(s, i)) {
    if (at_marker(s, i, marker, false)) return i;
  }
  return std::string_view::npos;
}

// `s` without leading and trailing spaces (0x20 and the full-width 0xA1 0xA1).
std::string_view trim_gbk(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); i = next_char(s, i)) starts.push_back(i);
  auto is_space_at = [&](std::size_t k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    const std::string_view c = s.substr(starts[k], end - starts[k]);
    return c == " " || c == "\xA1\xA1";
  };
  std::size_t first = 0, last = starts.size();
  while (first < last && is_space_at(first)) ++first;
  while (last > first && is_space_at(last - 1)) --last;
  if (first == last) return {};
  const std::size_t end = last < starts.size() ? starts[last] : s.size();
  return s.substr(starts[first], end - starts[first]);
}

// `s` with every "Set-Cookie:" removed, letter case ignored, left to right.
std::string without_marker(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (at_marker(s, i, "Set-Cookie:", true)) {
      i += 11;
      continue;
    }
    const std::size_t next = next_char(s, i);
    out.append(s.substr(i, next - i));
    i = next;
  }
  return out;
}

// The received cookies of a captured head: each "Set-Cookie: " line's value up to its first
// ";" (a line without one: the line without its marker), trimmed, joined by "; ". The head is
// cut into lines at each "\r\n" byte pair, so no line's last byte can pair with the CR behind
// it; within a line the rules walk by characters.
std::string expected_cookies(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const std::size_t end = head.find("\r\n");
    lines.push_back(head.substr(0, end));
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
  }
  std::string out;
  bool any = false;
  for (std::string_view line : lines) {
    const std::size_t colon = find_gbk(line, ": ");
    if (colon == std::string_view::npos || line.substr(0, colon) != "Set-Cookie") continue;
    const std::size_t semicolon = find_gbk(line, ";");
    const std::string value = semicolon != std::string_view::npos
                                  ? std::string(line.substr(11, semicolon - 11))
                                  : without_marker(line);
    if (any) out.append("; ");
    out.append(trim_gbk(value));
    any = true;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace safeurl;
  using namespace safeurl::fuzz;
  namespace wi = platform::wininet;
  static CurrentResponse current;
  static testing_support::RawServer& server = serve(current);

  const std::uint8_t mode = size > 0 ? data[0] : 0;
  const std::string_view response =
      size > 0 ? std::string_view(reinterpret_cast<const char*>(data + 1), size - 1) : "";
  const std::vector<std::string_view> lines = input_lines(response);

  // The capture alone, fed the input's lines: a run of them, within its bound.
  wi::RawHeaderCapture direct(std::size_t{256} << 10);
  wi::RawHeaderCapture small(response.size() / 2 + 1);
  bool small_ok = true;
  {
    std::string_view rest = response;
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      const std::string_view line =
          rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1);
      rest.remove_prefix(line.size());
      FUZZ_CHECK(direct.add_line(line));
      small_ok = small.add_line(line) && small_ok;
      FUZZ_CHECK(small.text().size() <= response.size() / 2 + 1);
    }
  }
  std::vector<std::string_view> direct_head;
  FUZZ_CHECK(captured_lines(direct.text(), &direct_head));
  for (std::string_view line : direct_head) FUZZ_CHECK(line.find('\n') == std::string_view::npos);
  if (direct.status() != 0) FUZZ_CHECK(is_run_of(direct_head, lines));
  // A capture that never refused a line took the same lines as the unbounded one.
  if (small_ok) FUZZ_CHECK(small.text() == direct.text());

  // The whole exchange.
  current.set(response);
  const Text url = concat_text("http://127.0.0.1:", std::to_string(server.port()), "/fuzz");
  const bool merge = (mode & 1) != 0;
  const Text given = (mode & 2) != 0 ? Text("a=1; b=2") : Text("");
  Text cookies = given;
  Text cookies_out, headers_out;
  constexpr int kMethods[] = {kGet, kHead, kPost, kGet};
  const int method = kMethods[(mode >> 2) & 3];
  const Bytes body =
      web_request(url, method, Text("k=v"), &cookies, &cookies_out, nullptr, &headers_out,
                  /*no_redirect=*/true, nullptr, Text(), merge);
  FUZZ_CHECK(static_cast<std::size_t>(body.size()) <= response.size());
  // The server recorded the request before answering it. Forgotten within the same run, so the
  // run frees as many blocks as it allocated: after a run that does not, libFuzzer looks for
  // leaks, which costs many times the run.
  server.clear_requests();

  std::vector<std::string_view> head;
  FUZZ_CHECK(captured_lines(headers_out.view(), &head));
  if (!head.empty()) {
    FUZZ_CHECK(is_run_of(head, lines));
    const std::string& direct_text = direct.text();
    const std::size_t zero = direct_text.find('\0');
    FUZZ_CHECK(headers_out.view() == direct_text.substr(0, zero));
  }

  const std::string received = expected_cookies(headers_out.view());
  if (merge) {
    Text held = given;
    Text got = received.empty() ? Text() : Text(received);
    FUZZ_CHECK(cookies_out == merge_cookies(held, got));
  } else {
    FUZZ_CHECK(cookies_out.view() == received);
  }
  return 0;
}
