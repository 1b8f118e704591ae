// CPU time over all threads, and pinning to three cores: the two ways every benchmark here
// counts what a run costs beside how long it takes.
//
// CPU time is user plus system time from getrusage: of this process over all its threads
// (helpers and idle-time work included), or of the children it has waited for; or, for a
// program that runs on and cannot report its own (the tool pressed from outside), the CPU-time
// clock of that process, which counts the same over all its threads. A figure takes
// the difference over the whole run it counts, so that work handed to another thread or done
// ahead while the program waits is counted like work done on the spot.
//
//   const double before = bench_support::process_cpu_seconds();
//   run_presses();
//   const double cpu_per_press = (bench_support::process_cpu_seconds() - before) / presses;
//
// Figures that depend on the core count run every party of the run (both sides, the service
// they ask, the X server they draw on) on the same three cores, chosen as the least busy ones:
// the benchmark pins itself first thing (pin_this_process), so that every process it starts
// inherits the cores, and taskset_prefix() is the command prefix that does it for a child
// started otherwise. Every such benchmark prints pinned_cores.
#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench_support {

inline double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// User plus system seconds of this process so far, over all its threads.
inline double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return cpu_seconds(u);
}

// User plus system seconds of every child this process has waited for so far (their threads
// and their own waited-for children included).
inline double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return cpu_seconds(u);
}

// User plus system seconds the running process `pid` has used so far, over all its threads,
// those that have ended included (its CPU-time clock, in nanoseconds); -1 when it cannot be read.
inline double process_cpu_seconds(pid_t pid) {
  clockid_t clock{};
  timespec t{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return -1;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Busy and total jiffies of every core so far, from /proc/stat; index = core number. Empty when
// it cannot be read.
inline std::vector<std::pair<unsigned long long, unsigned long long>> core_jiffies() {
  std::vector<std::pair<unsigned long long, unsigned long long>> cores;
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9')
      continue;
    std::istringstream fields(line.substr(3));
    std::size_t core = 0;
    fields >> core;
    unsigned long long value = 0, total = 0, idle = 0;
    for (int i = 0; fields >> value; ++i) {
      total += value;
      if (i == 3 || i == 4) idle += value;  // idle and iowait
    }
    if (cores.size() <= core) cores.resize(core + 1);
    cores[core] = {total - idle, total};
  }
  return cores;
}

// The three cores every party of a core-bound figure runs on: of the cores this process may
// use, the three least busy over a quarter of a second (other work on the machine, an
// interrupt-heavy core), as taskset's list in ascending order ("3,7,12"); empty when it may use
// fewer than three. Taking the first three of the mask would take the cores other work favours.
inline std::string three_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
  const auto before = core_jiffies();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const auto after = core_jiffies();
  std::vector<std::pair<double, int>> load;  // busy share over the sample, core
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    const auto index = static_cast<std::size_t>(cpu);
    double busy = 0;
    if (index < before.size() && index < after.size()) {
      const unsigned long long total = after[index].second - before[index].second;
      if (total > 0)
        busy = static_cast<double>(after[index].first - before[index].first) /
               static_cast<double>(total);
    }
    load.emplace_back(busy, cpu);
  }
  if (load.size() < 3) return {};
  std::stable_sort(load.begin(), load.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int> chosen = {load[0].second, load[1].second, load[2].second};
  std::sort(chosen.begin(), chosen.end());
  return std::to_string(chosen[0]) + "," + std::to_string(chosen[1]) + "," +
         std::to_string(chosen[2]);
}

// Runs the calling thread, and every thread it starts from now on, on `cores` (a list as
// three_cores() gives); called first thing in main, that is the whole process. False
// when `cores` is empty or the kernel refuses.
inline bool pin_this_process(const std::string& cores) {
  if (cores.empty()) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (std::size_t at = 0; at < cores.size();) {
    std::size_t end = cores.find(',', at);
    if (end == std::string::npos) end = cores.size();
    CPU_SET(std::stoi(cores.substr(at, end - at)), &set);
    at = end + 1;
  }
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

// The path of `program` found on PATH, for a child started without a search (execve); empty
// when it is not there.
inline std::string program_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// {"<path>/taskset", "-c", cores}: put in front of a child's command, it runs the child (and
// every thread and process it starts) on those cores alone. Empty for empty `cores` or without
// taskset.
inline std::vector<std::string> taskset_prefix(const std::string& cores) {
  if (cores.empty()) return {};
  const std::string taskset = program_on_path("taskset");
  if (taskset.empty()) return {};
  return {taskset, "-c", cores};
}

}  // namespace bench_support
