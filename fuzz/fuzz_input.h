// Shared pieces of the fuzz targets: a failed invariant aborts (a finding for the fuzzer, a failed
// test for the corpus replay), and an input is read as a few parameter bytes followed by texts
// separated by zero bytes (a Text never holds a zero byte, so zero is a natural separator).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "safeurl/text/text.h"

namespace safeurl::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::safeurl::fuzz::fail(#cond, __FILE__, __LINE__))

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // One byte as a position or count: mostly small values around the lengths of short texts,
  // sometimes an extreme one. 0 when the input is used up.
  int next_int() {
    const int b = next_byte();
    switch (b) {
      case 0xFF:
        return INT_MAX;
      case 0xFE:
        return INT_MIN;
      case 0xFD:
        return INT_MAX - 1;
      case 0xFC:
        return INT_MIN + 1;
      default:
        return b - 8;
    }
  }

  // Four bytes as any 32-bit value.
  int next_int32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint32_t>(next_byte());
    return static_cast<int>(v);
  }

  // Eight bytes as the bits of a double.
  double next_double() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<std::uint64_t>(next_byte());
    double d;
    static_assert(sizeof d == sizeof v);
    __builtin_memcpy(&d, &v, sizeof d);
    return d;
  }

  bool next_bool() { return (next_byte() & 1) != 0; }

  // An optional int: absent when the flag byte is even.
  std::optional<int> next_optional_int() {
    if (!next_bool()) return std::nullopt;
    return next_int();
  }

  // The bytes up to the next zero byte (or the end), as a present text. Text copies them into a
  // buffer of their exact size, so a walk that reads past a text's end reaches a heap red zone.
  Text next_text() {
    const std::size_t zero = rest_.find('\0');
    const std::string_view piece = rest_.substr(0, zero);
    rest_.remove_prefix(zero == std::string_view::npos ? rest_.size() : zero + 1);
    return Text(piece);
  }

  std::string_view rest() const { return rest_; }

 private:
  int next_byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<unsigned char>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  std::string_view rest_;
};

}  // namespace safeurl::fuzz
