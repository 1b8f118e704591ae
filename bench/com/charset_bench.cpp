// Re-encodes mixed Chinese and ASCII UTF-8 into GBK with convert_charset (1 MiB and 16 MiB) and
// with one bare iconv(3) call (16 MiB), and prints the times, the 16 MiB / 1 MiB ratio (linear
// cost gives about 16) and convert_charset's time over iconv's.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "bench/support/collectors.h"
#include "safeurl/com/charset.h"
#include "safeurl/platform/stream/stream.h"

namespace {

constexpr std::size_t kSmall = 1u << 20;
constexpr std::size_t kLarge = 16u << 20;

void append_utf8(std::string* s, char32_t c) {
  if (c < 0x80) {
    s->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s->push_back(static_cast<char>(0xC0 | (c >> 6)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s->push_back(static_cast<char>(0xE0 | (c >> 12)));
    s->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// About `n` bytes of UTF-8: runs of Chinese characters (all in GBK) between runs of ASCII words
// and punctuation, the way a service's answer mixes them.
const safeurl::Bytes& input(std::size_t n) {
  static std::map<std::size_t, safeurl::Bytes> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  std::mt19937 rng(936);
  std::uniform_int_distribution<int> han(0x4E00, 0x9FA5), ascii(0x20, 0x7E), run(1, 12);
  std::string s;
  s.reserve(n + 64);
  while (s.size() < n) {
    for (int i = run(rng); i > 0; --i) append_utf8(&s, static_cast<char32_t>(han(rng)));
    for (int i = run(rng); i > 0; --i) s.push_back(static_cast<char>(ascii(rng)));
  }
  return made.emplace(n, safeurl::Bytes::of(s)).first->second;
}

void convert(benchmark::State& state, std::size_t n) {
  const safeurl::Bytes& data = input(n);
  for (auto _ : state) {
    safeurl::Bytes out = safeurl::convert_charset(data);
    if (out.empty()) state.SkipWithError("convert_charset gave nothing");
    benchmark::DoNotOptimize(out);
  }
}

void bare_iconv(benchmark::State& state, std::size_t n) {
  const safeurl::Bytes& data = input(n);
  iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string out(data.size(), '\0');  // GBK never needs more bytes than UTF-8 here
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    std::size_t in_left = data.size();
    char* o = out.data();
    std::size_t o_left = out.size();
    if (iconv(cd, &in, &in_left, &o, &o_left) == static_cast<std::size_t>(-1)) {
      state.SkipWithError("iconv failed");
    }
    benchmark::DoNotOptimize(o);
  }
  iconv_close(cd);
}

}  // namespace

int main(int argc, char** argv) {
  bench_support::keep_large_buffers_on_heap();
  platform::stream::register_component();
  auto add = [](const char* name, void (*fn)(benchmark::State&, std::size_t), std::size_t n) {
    benchmark::RegisterBenchmark(name, [fn, n](benchmark::State& s) { fn(s, n); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2)
        ->Repetitions(3);
  };
  add("convert_charset_1M", convert, kSmall);
  add("convert_charset_16M", convert, kLarge);
  add("iconv_16M", bare_iconv, kLarge);
  benchmark::Initialize(&argc, argv);
  bench_support::FastestTimes collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const double small = collector.get("convert_charset_1M");
  const double large = collector.get("convert_charset_16M");
  const double bare = collector.get("iconv_16M");
  if (small <= 0 || large <= 0 || bare <= 0) {
    std::fprintf(stderr, "a benchmark did not run\n");
    return 1;
  }
  std::printf("convert_charset_1M_ms: %.3f\n", small);
  std::printf("convert_charset_16M_ms: %.3f\n", large);
  std::printf("iconv_16M_ms: %.3f\n", bare);
  std::printf("convert_charset_ratio_16M_1M: %.2f\n", large / small);
  std::printf("convert_charset_vs_iconv_ratio: %.2f\n", large / bare);
  return 0;
}
