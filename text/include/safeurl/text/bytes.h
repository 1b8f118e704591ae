// Bytes: a counted byte buffer that may hold zero bytes.
//
// Absent and length 0 are one value, the empty buffer: data() is nullptr then, which is how an
// empty buffer reaches a platform function. Element access is 1-based and gives 0..255.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace safeurl {

class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::vector<std::uint8_t> v) : bytes_(std::move(v)) {}
  Bytes(const void* data, std::size_t n)
      : bytes_(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + n) {
  }
  Bytes(std::initializer_list<std::uint8_t> v) : bytes_(v) {}
  // The bytes of `s`, zero bytes included.
  static Bytes of(std::string_view s) { return Bytes(s.data(), s.size()); }

  bool empty() const { return bytes_.empty(); }
  int size() const { return static_cast<int>(bytes_.size()); }
  // nullptr for the empty buffer.
  const std::uint8_t* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  std::uint8_t* data() { return bytes_.empty() ? nullptr : bytes_.data(); }
  // 1-based element access, range-checked as the standard at() is: std::out_of_range unless
  // 1 <= i <= size().
  std::uint8_t at(int i) const {
    if (i < 1 || i > size()) throw std::out_of_range("Bytes::at");
    return bytes_[static_cast<std::size_t>(i - 1)];
  }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  const std::vector<std::uint8_t>& vec() const { return bytes_; }
  std::vector<std::uint8_t>& vec() { return bytes_; }

  friend bool operator==(const Bytes& a, const Bytes& b) = default;

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace safeurl
