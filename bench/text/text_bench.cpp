// Each walking primitive, concat_text and merge_cookies on mixed ASCII and GBK inputs of 16 MiB
// and 64 MiB, the two sizes taking turns, and for each the cost per byte at 64 MiB over the cost
// per byte at 16 MiB (1.0 is linear; a quadratic walk gives about 4):
//   <walk>_16M_ms: <median>   <walk>_64M_ms: <median>   <walk>_per_byte_64M_over_16M: <ratio>
// A run is one call with its result freed, as a caller pays for it. "copy" (a plain copy of the
// input into a new buffer) is printed beside them: the share of a ratio that belongs to the
// allocator and the kernel (fresh pages for a large result) rather than to the walk.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/rounds.h"
#include "safeurl/http/cookies.h"
#include "safeurl/text/text.h"
#include "safeurl/text/text_array.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr int kRounds = 11;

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
std::string cookie_text(std::size_t size, unsigned step) {
  std::string s;
  s.reserve(size + 32);
  for (unsigned k = 0; s.size() < size; k += step) {
    const std::string n = std::to_string(k);
    s.append("n").append(n).append("=v").append(n).append("\xC4\xE3; ");
  }
  return s;
}

struct Inputs {
  explicit Inputs(std::size_t size) {
    const std::string text = mixed_text(size);
    mixed = Text(text);
    std::string p = "  \xA1\xA1 ";
    p.append(text).append(" \xA1\xA1  ");
    padded = Text(std::move(p));
    for (std::size_t q = 0; q < 4; ++q) quarters[q] = Text(text.substr(q * size / 4, size / 4));
    held = Text(cookie_text(size, 2));
    received = Text(cookie_text(size / 2, 3));
  }
  Text mixed;
  Text padded;       // the mixed text between runs of spaces
  Text quarters[4];  // the four quarters of the mixed text
  Text held;         // cookies held and received: half of the received names are held too
  Text received;
};

// What merge_cookies works on: it writes into both arguments, so each run gets fresh copies,
// made before the timed part.
struct Scratch {
  Text held;
  Text received;
};

struct Walk {
  const char* name;
  // One call on `in`; its result is freed before it returns.
  std::function<void(const Inputs& in, Scratch& scratch)> run;
  std::function<void(const Inputs& in, Scratch& scratch)> prepare = {};
};

const std::vector<Walk>& walks() {
  static const std::vector<Walk> list = {
      {"find", [](const Inputs& in,
                  Scratch&) { benchmark::DoNotOptimize(find_text(in.mixed, "zz\xB0\xA1")); }},
      {"find_reverse",
       [](const Inputs& in, Scratch&) {
         benchmark::DoNotOptimize(find_text_reverse(in.mixed, ","));
       }},
      {"replace", [](const Inputs& in,
                     Scratch&) { benchmark::DoNotOptimize(replace_text(in.mixed, ",", "; ")); }},
      {"split", [](const Inputs& in, Scratch&) { benchmark::DoNotOptimize(split_text(in.mixed)); }},
      {"trim", [](const Inputs& in, Scratch&) { benchmark::DoNotOptimize(trim_text(in.padded)); }},
      {"remove_spaces",
       [](const Inputs& in, Scratch&) { benchmark::DoNotOptimize(remove_spaces(in.mixed)); }},
      {"to_upper",
       [](const Inputs& in, Scratch&) { benchmark::DoNotOptimize(to_upper(in.mixed)); }},
      {"concat",
       [](const Inputs& in, Scratch&) {
         benchmark::DoNotOptimize(
             concat_text(in.quarters[0], in.quarters[1], in.quarters[2], in.quarters[3]));
       }},
      // Not a walk: a plain copy of the text into a new buffer, the floor of every walk that
      // returns a text, for telling the allocator's and the kernel's share of a ratio.
      {"copy",
       [](const Inputs& in, Scratch&) {
         std::string copy(in.mixed.view());
         benchmark::DoNotOptimize(copy.data());
       }},
      {"merge_cookies",
       [](const Inputs&, Scratch& s) {
         benchmark::DoNotOptimize(merge_cookies(s.held, s.received));
         s = Scratch();
       },
       [](const Inputs& in, Scratch& s) {
         s.held = in.held;
         s.received = in.received;
       }},
  };
  return list;
}

}  // namespace
}  // namespace safeurl

int main(int argc, char** argv) {
  using namespace safeurl;
  using bench_support::Comparison;
  benchmark::Initialize(&argc, argv);
  // Both sizes are past the last-level cache; as they alternate, each run of the smaller size
  // follows a run that has pushed its input out of the cache.
  const Inputs small(16 * kMiB);
  const Inputs large(64 * kMiB);
  Scratch scratch;
  std::vector<std::unique_ptr<Comparison>> comparisons;
  for (const Walk& walk : walks()) {
    std::vector<bench_support::Side> sides;
    for (const auto& size : {std::pair{"16M", &small}, std::pair{"64M", &large}}) {
      const Inputs* const in = size.second;
      bench_support::Side side{size.first,
                               [&walk, in, &scratch] { return walk.run(*in, scratch), true; }};
      if (walk.prepare) side.before = [&walk, in, &scratch] { walk.prepare(*in, scratch); };
      sides.push_back(std::move(side));
    }
    comparisons.push_back(std::make_unique<Comparison>(walk.name, std::move(sides)));
    comparisons.back()->register_benchmark(kRounds);
  }
  bench_support::run_benchmarks_to_stderr();

  int status = 0;
  for (const auto& c : comparisons) {
    const std::string& name = c->name();
    if (c->failed()) status = 1;
    if (!c->ran()) continue;
    const double t16 = c->median("16M");
    const double t64 = c->median("64M");
    std::printf("%s_16M_ms: %.2f\n", name.c_str(), t16 * 1e3);
    std::printf("%s_64M_ms: %.2f\n", name.c_str(), t64 * 1e3);
    std::printf("%s_per_byte_64M_over_16M: %.3f\n", name.c_str(), t64 / (4 * t16));
  }
  return status;
}
