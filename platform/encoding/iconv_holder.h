// One iconv(3) descriptor, closed with its holder.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <cstddef>

namespace platform::encoding {

class Iconv {
 public:
  // Opens a converter from `from` to `to`; ok() tells whether iconv knows the pair.
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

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
