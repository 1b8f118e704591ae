// The URLs of standard input: one a line, read straight from a file descriptor.
//
// Each line has its surrounding blanks trimmed and blank lines are skipped; a UTF-8 byte-order
// mark at the very start is skipped. A line longer than kMaxLineBytes is not kept whole: it
// comes back refused, with its first bytes for the message, and the rest of it is read past. A
// read error ends the input with a reason, so a batch that could not be read is not taken for
// an empty one.
#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>

namespace safeurl::checker {

// The longest line taken as a URL; the service's own URLs are far shorter.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 10;
// How much of an over-long line is kept, to name it in the message.
inline constexpr std::size_t kShownPrefixBytes = 60;

struct InputLine {
  std::string url;        // trimmed; for a refused line its first kShownPrefixBytes, then "..."
  bool too_long = false;  // longer than kMaxLineBytes: not to be sent
};

class LineReader {
 public:
  explicit LineReader(int fd);

  // The next line, or nullopt at the end of the input, on a read error (error() then says
  // what failed) or soon after `stop` is requested. Never throws: a line that memory cannot
  // hold ends the input with "cannot read standard input: not enough memory".
  //   input "\xEF\xBB\xBFa\r\n\n  b \n" -> "a", "b", nullopt
  std::optional<InputLine> next(const std::stop_token& stop = {}) noexcept;

  // Empty, or why reading failed: "cannot read standard input: Is a directory".
  const std::string& error() const { return error_; }

 private:
  std::optional<InputLine> take_line(const std::stop_token& stop);
  // Refills buffer_; false at the end, on an error or on a stop request.
  bool fill(const std::stop_token& stop);

  int fd_;
  std::string buffer_;
  std::size_t used_ = 0;  // bytes of buffer_ already taken
  bool at_start_ = true;
  std::string error_;
};

}  // namespace safeurl::checker
