// Text: a GBK byte string that is either absent or present.
//
// Lengths and positions count bytes and positions are 1-based. A byte of 0x80 or more is the
// lead byte of a double-byte character. A Text never holds a zero byte: building one from bytes
// that contain a zero keeps the bytes in front of the first zero. Absent and present-but-empty
// are both "the empty text": every primitive treats them alike and they compare equal; the
// difference shows only where a text is handed to a platform function (c_str() is nullptr for
// an absent text).
#pragma once

#include "safeurl/platform/cxx20.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace safeurl {

class Text {
 public:
  // The absent text.
  Text() = default;
  // A present text holding the bytes of `s` up to its first zero byte; nullptr gives absent.
  Text(const char* s);  // NOLINT(google-explicit-constructor): literals are texts
  // A present text holding the bytes of `s` up to its first zero byte.
  Text(std::string_view s);                                  // NOLINT(google-explicit-constructor)
  Text(const std::string& s) : Text(std::string_view(s)) {}  // NOLINT(google-explicit-constructor)
  // A present text taking over the bytes of `s` up to its first zero byte.
  Text(std::string&& s);  // NOLINT(google-explicit-constructor)

  // A present text taking over `s`, which the caller guarantees holds no zero byte (nothing is
  // scanned; used where a result is built from texts).
  static Text adopt(std::string&& s) {
    Text t;
    t.bytes_ = std::move(s);
    t.present_ = true;
    return t;
  }

  bool is_present() const { return present_; }
  // True for the absent text and for a present text of zero bytes.
  bool empty() const { return bytes_.empty(); }
  // Number of bytes (no terminating zero counted).
  int size() const { return static_cast<int>(bytes_.size()); }

  // The bytes, zero-terminated; nullptr for the absent text, "" for a present empty one.
  const char* c_str() const { return present_ ? bytes_.c_str() : nullptr; }
  std::string_view view() const { return bytes_; }
  const std::string& str() const { return bytes_; }
  // The unsigned byte at 0-based offset `i` (no range check: i < size()).
  unsigned char byte(int i) const { return static_cast<unsigned char>(bytes_[i]); }

  // Byte equality; absent equals empty.
  friend bool operator==(const Text& a, const Text& b) { return a.bytes_ == b.bytes_; }

 private:
  std::string bytes_;
  bool present_ = false;
};

}  // namespace safeurl
