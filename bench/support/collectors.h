// Reporters that keep the benchmarks' times, printing nothing, so that a benchmark binary can
// print its own "name: value" figures; and the heap setting the size-ratio benchmarks share.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <string>
#include <vector>

namespace bench_support {

// A run's benchmark name without the settings that follow it ("cycle/min_time:0.1" -> "cycle").
inline std::string base_name(const benchmark::BenchmarkReporter::Run& run) {
  const std::string name = run.benchmark_name();
  return name.substr(0, name.find('/'));
}

// Keeps, per benchmark, the fastest real time over its repetitions: the one least disturbed by
// other work on the machine. Times are in each benchmark's own time unit.
class FastestTimes : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const double t = run.GetAdjustedRealTime();
      auto [it, fresh] = times_.emplace(base_name(run), t);
      if (!fresh && t < it->second) it->second = t;
    }
  }
  // The time of `name`, or -1 when it did not run.
  double get(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? -1 : it->second;
  }
  const std::map<std::string, double>& all() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

// Keeps, per benchmark, the median real time over its repetitions (the "median" aggregate).
class MedianTimes : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Aggregate ||
          run.aggregate_name != "median") {
        continue;
      }
      times_[base_name(run)] = run.GetAdjustedRealTime();
    }
  }
  // The time of `name`, or -1 when it did not run.
  double get(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? -1 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

// Large buffers come from the heap for every size, not from freshly mapped pages for the large
// sizes only, so that a 16 MiB / 1 MiB ratio shows the code's cost rather than the kernel's.
inline void keep_large_buffers_on_heap() {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

}  // namespace bench_support
