// One iconv(3) descriptor, closed with its holder.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstddef>

namespace platform::encoding {

// iconv's names for UTF-16 and UCS-2 in this machine's byte order: the encodings that fill or
// read char16_t memory directly. Bytes that travel (a stream's "unicode" text) have a fixed
// order of their own and are put together byte by byte instead.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "char16_t units are in one of the two byte orders iconv names");
inline constexpr const char* kUtf16Native =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
inline constexpr const char* kUcs2Native =
    std::endian::native == std::endian::little ? "UCS-2LE" : "UCS-2BE";

class Iconv {
 public:
  // Opens a converter from `from` to `to`; ok() tells whether iconv knows the pair.
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // iconv_open's failure value is (iconv_t)-1.
  bool ok() const {
    return cd_ != reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  }

  // Converts as much of [*in, *in + *in_left) as it can into [*out, *out + *out_left), moving
  // the pointers, from the initial shift state; returns 0, or the errno that stopped it
  // (EILSEQ, EINVAL, E2BIG).
  int run(const char** in, std::size_t* in_left, char** out, std::size_t* out_left) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::size_t r = iconv(cd_, const_cast<char**>(in), in_left, out, out_left);
    return r == static_cast<std::size_t>(-1) ? errno : 0;
  }

 private:
  iconv_t cd_;
};

}  // namespace platform::encoding
