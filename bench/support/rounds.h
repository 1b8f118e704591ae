// Comparisons timed in rounds, the one way the benchmarks here take turns and medians.
//
// A round runs every side of a comparison once, in the order the sides were given, so that the
// sides alternate (A B A B ...) and drift of the machine meets them alike. A figure is the median
// of one side's times over all kept rounds. The comparison runs as one Google Benchmark (one
// iteration a round, the round's total as its manual time), so the library's table shows it
// beside the others; the figures come from the times kept here. Beside each run's wall time the
// comparison keeps the CPU time this process spent over all its threads during the run
// (cpu.h); a side that runs in a child process counts the child's CPU itself.
//
//   Comparison pair("post", {{"tool", [&] { return tool_post(); }},
//                            {"floor", [&] { return floor_post(); }}});
//   pair.register_benchmark(/*rounds=*/500);
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   std::printf("ratio: %.3f\n", pair.median("tool") / pair.median("floor"));
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/cpu.h"

namespace bench_support {

// The median of `values`: the middle value, or the mean of the two middle ones for an even
// count; 0 for no values.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const std::size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  const double upper = values[mid];
  if (values.size() % 2 == 1) return upper;
  return (*std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid)) +
          upper) /
         2;
}

// One side of a comparison. Only `run` is timed; `before` and `after` (optional) run around it
// in every round, outside the time (to reset a window, read a memory peak, free a result).
struct Side {
  std::string name;
  std::function<bool()> run;  // false when the run failed; the comparison then stops
  std::function<void()> before = {};
  std::function<void()> after = {};
};

class Comparison {
 public:
  Comparison(std::string name, std::vector<Side> sides)
      : name_(std::move(name)),
        sides_(std::move(sides)),
        times_(sides_.size()),
        cpu_times_(sides_.size()) {}
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;

  // Registers the comparison with Google Benchmark: `warmup` rounds that are not kept, then
  // `rounds` kept ones. The comparison must outlive benchmark::RunSpecifiedBenchmarks.
  void register_benchmark(int rounds, int warmup = 1) {
    benchmark::RegisterBenchmark(name_.c_str(),
                                 [this, warmup](benchmark::State& state) {
                                   for (int w = 0; w < warmup && !failed_; ++w) round(false);
                                   for (auto _ : state) {
                                     const double seconds = failed_ ? 0 : round(true);
                                     if (failed_) {
                                       state.SkipWithError(failure_.c_str());
                                       break;
                                     }
                                     state.SetIterationTime(seconds);
                                   }
                                 })
        ->Iterations(rounds)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }

  const std::string& name() const { return name_; }
  // True when some run failed; nothing of the comparison should be printed then.
  bool failed() const { return failed_; }
  // True when every side has kept times (false for a comparison left out by a filter).
  bool ran() const {
    return !failed_ && std::none_of(times_.begin(), times_.end(),
                                    [](const std::vector<double>& t) { return t.empty(); });
  }
  // Seconds of every kept run of the side called `side`, in round order.
  const std::vector<double>& times(const std::string& side) const { return times_[index(side)]; }
  // The median of those, in seconds.
  double median(const std::string& side) const { return bench_support::median(times(side)); }
  // The median CPU seconds this process spent over all threads during a kept run of `side`.
  double cpu_median(const std::string& side) const {
    return bench_support::median(cpu_times_[index(side)]);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Runs every side once; the round's total time. Sets failed_ when a side fails.
  double round(bool keep) {
    double total = 0;
    for (std::size_t i = 0; i < sides_.size() && !failed_; ++i) {
      Side& side = sides_[i];
      if (side.before) side.before();
      const double cpu_start = process_cpu_seconds();
      const auto start = Clock::now();
      const bool ok = side.run();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      const double cpu = process_cpu_seconds() - cpu_start;
      if (side.after) side.after();
      if (!ok) {
        failed_ = true;
        failure_ = name_ + ": side " + side.name + " failed";
        break;
      }
      total += seconds;
      if (keep) {
        times_[i].push_back(seconds);
        cpu_times_[i].push_back(cpu);
      }
    }
    return total;
  }

  std::size_t index(const std::string& side) const {
    for (std::size_t i = 0; i < sides_.size(); ++i) {
      if (sides_[i].name == side) return i;
    }
    throw std::invalid_argument(name_ + " has no side " + side);
  }

  std::string name_;
  std::vector<Side> sides_;
  std::vector<std::vector<double>> times_;
  std::vector<std::vector<double>> cpu_times_;
  bool failed_ = false;
  std::string failure_;
};

// Google Benchmark's table, to standard error, so that standard output holds the figures alone.
// Call instead of benchmark::RunSpecifiedBenchmarks().
inline void run_benchmarks_to_stderr() {
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace bench_support
