#include "line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>

#include "safeurl/platform/encoding/ascii.h"

namespace safeurl::checker {
namespace {

constexpr std::size_t kReadBytes = std::size_t{64} << 10;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t\r\v\f";
// How often a wait for input looks at the stop request.
constexpr int kPollMs = 100;

constexpr std::string_view kNoMemory = "cannot read standard input: not enough memory";

}  // namespace

// The room for the reason is taken now, so that telling it later needs no memory.
LineReader::LineReader(int fd) : fd_(fd) { error_.reserve(kNoMemory.size()); }

std::optional<InputLine> LineReader::next(const std::stop_token& stop) noexcept {
  try {
    return take_line(stop);
  } catch (const std::exception&) {  // memory for the line (or a length past what it can hold)
    error_.assign(kNoMemory);
    return std::nullopt;
  }
}

bool LineReader::fill(const std::stop_token& stop) {
  buffer_.erase(0, used_);
  used_ = 0;
  for (;;) {
    if (stop.stop_requested()) return false;
    pollfd ready{fd_, POLLIN, 0};
    const int polled = poll(&ready, 1, kPollMs);
    if (polled < 0 && errno != EINTR) {
      error_ = std::string("cannot read standard input: ") + std::strerror(errno);
      return false;
    }
    if (polled <= 0) continue;
    if (ready.revents & POLLNVAL) {
      error_ = std::string("cannot read standard input: ") + std::strerror(EBADF);
      return false;
    }
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + kReadBytes);
    const ssize_t n = read(fd_, buffer_.data() + old_size, kReadBytes);
    buffer_.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno == EINTR || errno == EAGAIN) continue;
    error_ = std::string("cannot read standard input: ") + std::strerror(errno);
    return false;
  }
}

std::optional<InputLine> LineReader::take_line(const std::stop_token& stop) {
  for (;;) {
    // One line: [used_, line_end) of buffer_, read further while no line break is in.
    std::size_t line_end = buffer_.find('\n', used_);
    bool at_end = false;
    while (line_end == std::string::npos && buffer_.size() - used_ <= kMaxLineBytes) {
      if (!fill(stop)) {
        at_end = true;
        break;
      }
      line_end = buffer_.find('\n', used_);
    }
    if (!error_.empty() || (at_end && stop.stop_requested())) return std::nullopt;
    if (at_start_ && buffer_.size() - used_ >= kByteOrderMark.size()) {
      if (std::string_view(buffer_).substr(used_).starts_with(kByteOrderMark)) {
        used_ += kByteOrderMark.size();
        if (line_end != std::string::npos) continue;  // look again from after the mark
      }
      at_start_ = false;
    }
    if (line_end != std::string::npos && line_end - used_ > kMaxLineBytes) {
      InputLine refused{buffer_.substr(used_, kShownPrefixBytes) + "...", true};
      used_ = line_end + 1;
      return refused;
    }
    if (line_end == std::string::npos && !at_end) {
      // Longer than the bound: keep its first bytes, read past the rest.
      InputLine refused{buffer_.substr(used_, kShownPrefixBytes) + "...", true};
      for (;;) {
        used_ = buffer_.size();
        if (!fill(stop)) return error_.empty() ? std::optional(refused) : std::nullopt;
        if (const std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
          used_ = nl + 1;
          return refused;
        }
      }
    }
    const std::size_t stop_at = line_end == std::string::npos ? buffer_.size() : line_end;
    const std::string_view line = platform::encoding::ascii_trim(
        std::string_view(buffer_).substr(used_, stop_at - used_), kBlanks);
    InputLine taken{std::string(line), false};
    used_ = line_end == std::string::npos ? buffer_.size() : line_end + 1;
    if (!taken.url.empty()) return taken;
    if (at_end) return std::nullopt;
  }
}

}  // namespace safeurl::checker
