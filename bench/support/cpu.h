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
// Figures that depend on the core count run both sides on the same three cores, as
// `taskset -c <cores>` does; taskset_prefix() is the command prefix that does it for a child,
// and every such benchmark prints pinned_cores.
#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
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

// The three cores both sides of a core-bound figure run on: the first three this process may
// use, as taskset's list ("0,1,2"); empty when it may use fewer than three.
inline std::string three_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
  std::string list;
  int found = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && found < 3; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    if (found++ > 0) list += ',';
    list += std::to_string(cpu);
  }
  return found == 3 ? list : std::string();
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

// {"<path>/taskset", "-c", cores}: put in front of a child's command, it runs the child (and
// every thread and process it starts) on those cores alone. taskset is found on PATH, so that
// the prefix also works where a command is started without a search (execve). Empty for empty
// `cores` or without taskset.
inline std::vector<std::string> taskset_prefix(const std::string& cores) {
  if (cores.empty()) return {};
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/taskset";
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return {candidate, "-c", cores};
    start = end + 1;
  }
  return {};
}

}  // namespace bench_support
