// Re-encodes mixed Chinese and ASCII UTF-8 into GBK, four sides taking turns: convert_charset
// on 16 MiB, the floor on the same 16 MiB (one iconv(3) call into a new buffer, as a program
// that needs the GBK bytes must make one), and both on 64 MiB. Prints
//   convert_charset_16M_ms, iconv_16M_ms, convert_charset_64M_ms (medians)
//   convert_charset_time_over_iconv_16M     convert_charset over the floor at 16 MiB
//   convert_charset_per_byte_64M_over_16M   1.0 is linear
//   iconv_per_byte_64M_over_16M             the floor's, for comparison
// A run includes freeing its result.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "bench/support/rounds.h"
#include "safeurl/com/charset.h"
#include "safeurl/platform/encoding/utf8.h"
#include "safeurl/platform/stream/stream.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr int kRounds = 15;

// About `n` bytes of UTF-8: runs of Chinese characters (all in GBK) between runs of ASCII words
// and punctuation, the way a service's answer mixes them.
safeurl::Bytes input(std::size_t n) {
  std::mt19937 rng(936);
  std::uniform_int_distribution<int> han(0x4E00, 0x9FA5), ascii(0x20, 0x7E), run(1, 12);
  std::string s;
  s.reserve(n + 64);
  while (s.size() < n) {
    for (int i = run(rng); i > 0; --i)
      platform::encoding::utf8_append(static_cast<char32_t>(han(rng)), &s);
    for (int i = run(rng); i > 0; --i) s.push_back(static_cast<char>(ascii(rng)));
  }
  return safeurl::Bytes::of(s);
}

bool convert(const safeurl::Bytes& data) {
  const safeurl::Bytes out = safeurl::convert_charset(data);
  benchmark::DoNotOptimize(out.data());
  return !out.empty();
}

// The floor: the UTF-8 bytes to GBK in one call, into a buffer as large as the input (GBK never
// needs more bytes than UTF-8 for these characters), left uninitialised as the call fills it.
class IconvFloor {
 public:
  IconvFloor() : cd_(iconv_open("GBK", "UTF-8")) {}
  ~IconvFloor() {
    if (ok()) iconv_close(cd_);
  }
  IconvFloor(const IconvFloor&) = delete;
  IconvFloor& operator=(const IconvFloor&) = delete;
  bool ok() const {
    return cd_ != reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  }

  bool run(const safeurl::Bytes& data) {
    std::unique_ptr<char[]> out(new char[data.size()]);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    std::size_t in_left = data.size();
    char* o = out.get();
    std::size_t o_left = data.size();
    const bool done = iconv(cd_, &in, &in_left, &o, &o_left) != static_cast<std::size_t>(-1);
    benchmark::DoNotOptimize(out.get());
    return done;
  }

 private:
  iconv_t cd_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  platform::stream::register_component();
  const safeurl::Bytes small = input(16 * kMiB);
  const safeurl::Bytes large = input(64 * kMiB);
  IconvFloor floor;
  if (!floor.ok()) {
    std::fprintf(stderr, "charset_bench: iconv has no UTF-8 to GBK converter\n");
    return 1;
  }
  bench_support::Comparison sides("convert_charset",
                                  {{"convert_16M", [&] { return convert(small); }},
                                   {"iconv_16M", [&] { return floor.run(small); }},
                                   {"convert_64M", [&] { return convert(large); }},
                                   {"iconv_64M", [&] { return floor.run(large); }}});
  sides.register_benchmark(kRounds);
  bench_support::run_benchmarks_to_stderr();
  if (sides.failed()) return 1;
  if (!sides.ran()) return 0;

  const double c16 = sides.median("convert_16M");
  const double i16 = sides.median("iconv_16M");
  const double c64 = sides.median("convert_64M");
  std::printf("convert_charset_16M_ms: %.2f\n", c16 * 1e3);
  std::printf("iconv_16M_ms: %.2f\n", i16 * 1e3);
  std::printf("convert_charset_64M_ms: %.2f\n", c64 * 1e3);
  std::printf("convert_charset_time_over_iconv_16M: %.3f\n", c16 / i16);
  std::printf("convert_charset_per_byte_64M_over_16M: %.3f\n", c64 / (4 * c16));
  // The floor's own, for the share of the allocator and the kernel (fresh pages).
  std::printf("iconv_per_byte_64M_over_16M: %.3f\n", sides.median("iconv_64M") / (4 * i16));
  return 0;
}
