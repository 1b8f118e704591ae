// The resident memory of this process, for the peak-over-size figures: the high-water mark is
// restarted before a run and read after it.
//
//   PeakWatch watch;             // trims the heap, restarts the peak, notes the current size
//   Bytes body = fetch();
//   double over = watch.grown() / double(body.size());
#pragma once

#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace bench_support {

// A figure of /proc/self/status ("VmRSS", "VmHWM") in bytes; 0 when it cannot be read.
inline std::size_t status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

// Watches how far the resident set grows from the moment it is made. Making one gives the
// allocator's free memory back to the system first (not a setting: the allocator runs as the
// tool's does), so that what the run needs is counted rather than hidden in memory kept from
// before.
class PeakWatch {
 public:
  PeakWatch() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark restarts here
    start_ = status_bytes("VmRSS");
  }
  // Bytes the peak rose above the resident size at the start.
  std::size_t grown() const {
    const std::size_t peak = status_bytes("VmHWM");
    return peak > start_ ? peak - start_ : 0;
  }

 private:
  std::size_t start_ = 0;
};

}  // namespace bench_support
