// The body bytes of one transfer between libcurl's writes and the reader's reads.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

namespace platform::wininet {

// Bytes appended at the back and taken from the front. The part already taken is dropped when
// it is half the buffer or more, before the next append, so memory follows what still waits
// rather than all that ever came.
//   BodyBuffer b; b.append("abc", 3); char out[2]; b.take(out, 2);  // "ab"; available() == 1
class BodyBuffer {
 public:
  std::size_t available() const { return bytes_.size() - head_; }

  // Appends `size` bytes of `data`; throws std::bad_alloc, leaving the buffer as it was.
  void append(const char* data, std::size_t size) {
    if (head_ > 0 && head_ * 2 >= bytes_.size()) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    bytes_.insert(bytes_.end(), data, data + size);
  }

  // Copies up to `size` waiting bytes into `out` and returns how many; 0 when none wait.
  std::size_t take(char* out, std::size_t size) {
    const std::size_t n = size < available() ? size : available();
    if (n > 0) std::memcpy(out, bytes_.data() + head_, n);
    head_ += n;
    if (head_ == bytes_.size()) {
      bytes_.clear();
      head_ = 0;
    }
    return n;
  }

 private:
  std::vector<char> bytes_;
  std::size_t head_ = 0;  // the next byte to take
};

}  // namespace platform::wininet
