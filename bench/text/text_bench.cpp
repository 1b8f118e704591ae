// Runs each walking primitive, concat_text and merge_cookies on mixed ASCII and GBK inputs of
// 1 MiB and 16 MiB and prints, per operation, both times and their ratio:
//   <op>_1M_ms: <time>   <op>_16M_ms: <time>   <op>_ratio_16M_1M: <ratio>
// A linear operation gives a ratio near 16; a quadratic one about 256.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/support/collectors.h"
#include "safeurl/http/cookies.h"
#include "safeurl/text/text.h"
#include "safeurl/text/text_array.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

constexpr std::size_t kSmall = std::size_t{1} << 20;
constexpr std::size_t kLarge = std::size_t{16} << 20;

// A deterministic stream of small numbers.
class Lcg {
 public:
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state_ >> 33);
  }

 private:
  std::uint64_t state_ = 42;
};

// Mixed text of about `size` bytes: ASCII words, GBK characters (some with an ASCII-letter
// second byte), half- and full-width spaces and commas. It never holds a 'z'.
std::string mixed_text(std::size_t size) {
  static const char* const kPieces[] = {
      "abc", "Hello", "\xC4\xE3\xBA\xC3", "\x81\x61\x81\x41", " ",  "\xA1\xA1",
      ",",   "x=1",   "\xB0\xA1",         "\x81\x5C\\",       "Qy", ",",
  };
  Lcg rng;
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) s += kPieces[rng.next() % std::size(kPieces)];
  return s;
}

// Cookie text of about `size` bytes: "n<k>=v<k>\xC4\xE3; " items, names unique, `step` apart.
std::string cookie_text(std::size_t size, unsigned first, unsigned step) {
  std::string s;
  s.reserve(size + 32);
  for (unsigned k = first; s.size() < size; k += step) {
    const std::string n = std::to_string(k);
    s.append("n").append(n).append("=v").append(n).append("\xC4\xE3; ");
  }
  return s;
}

struct Inputs {
  Text mixed;
  Text padded;       // mixed text between runs of spaces
  Text quarters[4];  // the four quarters of the mixed text
  Text held;
  Text received;
};

// Every size cycles through enough separate copies of its inputs to fill more than the last-level
// cache, so that both sizes read their input from memory and the ratio reflects the work done
// per byte rather than which size happens to fit in the cache.
constexpr std::size_t kWorkingSet = std::size_t{64} << 20;

const std::vector<Inputs>& inputs(std::size_t size) {
  static std::map<std::size_t, std::vector<Inputs>> cache;
  auto it = cache.find(size);
  if (it == cache.end()) {
    Inputs in;
    const std::string mixed = mixed_text(size);
    in.mixed = Text(mixed);
    std::string padded = "  \xA1\xA1 ";
    padded.append(mixed).append(" \xA1\xA1  ");
    in.padded = Text(std::move(padded));
    for (std::size_t q = 0; q < 4; ++q) in.quarters[q] = Text(mixed.substr(q * size / 4, size / 4));
    in.held = Text(cookie_text(size, 0, 2));
    in.received = Text(cookie_text(size / 2, 0, 3));
    it = cache.emplace(size, std::vector<Inputs>(std::max<std::size_t>(kWorkingSet / size, 2), in))
             .first;
  }
  return it->second;
}

// Where an operation leaves its result. Each size keeps as many results alive as it has input
// copies, so the memory a new result is written to was last touched a working set ago, for both
// sizes alike.
struct Result {
  Text text;
  TextArray array;
  int pos = 0;
};

using Op = std::function<void(const Inputs&, Result&)>;

const std::vector<std::pair<const char*, Op>>& operations() {
  static const std::vector<std::pair<const char*, Op>> ops = {
      {"find_text", [](const Inputs& in, Result& r) { r.pos = find_text(in.mixed, "zz\xB0\xA1"); }},
      {"find_text_reverse",
       [](const Inputs& in, Result& r) { r.pos = find_text_reverse(in.mixed, ","); }},
      {"replace_text",
       [](const Inputs& in, Result& r) { r.text = replace_text(in.mixed, ",", "; "); }},
      {"split_text", [](const Inputs& in, Result& r) { r.array = split_text(in.mixed); }},
      {"trim_text", [](const Inputs& in, Result& r) { r.text = trim_text(in.padded); }},
      {"remove_spaces", [](const Inputs& in, Result& r) { r.text = remove_spaces(in.mixed); }},
      {"to_upper", [](const Inputs& in, Result& r) { r.text = to_upper(in.mixed); }},
      {"concat_text",
       [](const Inputs& in, Result& r) {
         r.text = concat_text(in.quarters[0], in.quarters[1], in.quarters[2], in.quarters[3]);
       }},
      {"merge_cookies",
       [](const Inputs& in, Result& r) {
         Text held = in.held;
         Text received = in.received;
         r.text = merge_cookies(held, received);
       }},
  };
  return ops;
}

std::string run_name(const char* op, const char* size) { return std::string(op) + "_" + size; }

}  // namespace
}  // namespace safeurl

int main(int argc, char** argv) {
  using namespace safeurl;
  bench_support::keep_large_buffers_on_heap();
  for (const auto& [name, op] : operations()) {
    for (const auto& [label, size] : {std::pair{"1M", kSmall}, std::pair{"16M", kLarge}}) {
      const Op* fn = &op;
      const std::size_t n = size;
      benchmark::RegisterBenchmark(run_name(name, label).c_str(),
                                   [fn, n](benchmark::State& state) {
                                     const std::vector<Inputs>& copies = inputs(n);
                                     std::vector<Result> results(copies.size());
                                     std::size_t next = 0;
                                     for (auto _ : state) {
                                       (*fn)(copies[next], results[next]);
                                       benchmark::DoNotOptimize(results[next]);
                                       next = (next + 1) % copies.size();
                                     }
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(0.1)
          ->Repetitions(3);
    }
  }
  benchmark::Initialize(&argc, argv);
  bench_support::FastestTimes collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  for (const auto& [name, op] : operations()) {
    const auto small = collector.all().find(run_name(name, "1M"));
    const auto large = collector.all().find(run_name(name, "16M"));
    if (small == collector.all().end() || large == collector.all().end()) continue;
    std::printf("%s_1M_ms: %.3f\n", name, small->second);
    std::printf("%s_16M_ms: %.3f\n", name, large->second);
    std::printf("%s_ratio_16M_1M: %.2f\n", name, large->second / small->second);
  }
  return 0;
}
