#include "tests/support/process_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace safeurl::testing_support {
namespace {

constexpr unsigned char kMask = 0xA5;
constexpr std::size_t kWindow = std::size_t{1} << 20;
constexpr unsigned long kLargestMapping = 1UL << 30;

struct Range {
  std::uintptr_t start;
  std::uintptr_t end;
};

// The readable mappings of /proc/self/maps, read without the C++ heap growing meanwhile as far
// as it can be helped (the ranges are few).
std::vector<Range> readable_ranges() {
  std::vector<Range> ranges;
  ranges.reserve(4096);
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return ranges;
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3) continue;
    if (perms[0] != 'r' || std::strstr(line, "[vvar]") != nullptr ||
        std::strstr(line, "[vsyscall]") != nullptr)
      continue;
    // A sanitizer's shadow is terabytes of address space that reading would fill in; nothing a
    // test holds is that large.
    if (end - start > kLargestMapping) continue;
    ranges.push_back({start, end});
  }
  std::fclose(maps);
  return ranges;
}

}  // namespace

std::size_t count_in_own_memory(std::string_view needle) {
  if (needle.empty()) return 0;
  std::vector<unsigned char> key(needle.size());
  for (std::size_t i = 0; i < needle.size(); ++i)
    key[i] = static_cast<unsigned char>(needle[i]) ^ kMask;
  const std::size_t overlap = key.size() - 1;
  void* mapped = ::mmap(nullptr, kWindow + overlap, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return 0;
  auto* window = static_cast<unsigned char*>(mapped);
  const auto own_start = reinterpret_cast<std::uintptr_t>(window);
  const std::uintptr_t own_end = own_start + kWindow + overlap;
  const std::vector<Range> ranges = readable_ranges();
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  std::size_t count = 0;
  for (const Range& range : ranges) {
    if (mem < 0) break;
    if (range.start < own_end && range.end > own_start) continue;  // the scanner's own window
    std::size_t carried = 0;  // bytes of the previous window kept in front, for a match across
    for (std::uintptr_t at = range.start; at < range.end;) {
      const std::size_t want = std::min<std::uintptr_t>(kWindow, range.end - at);
      const ssize_t got = ::pread(mem, window + carried, want, static_cast<off_t>(at));
      if (got <= 0) break;  // a mapping that cannot be read (a guard page, say)
      const std::size_t size = carried + static_cast<std::size_t>(got);
      for (std::size_t i = carried; i < size; ++i) window[i] ^= kMask;
      for (const unsigned char* p = window;; ++p) {
        p = static_cast<const unsigned char*>(
            ::memmem(p, static_cast<std::size_t>(window + size - p), key.data(), key.size()));
        if (p == nullptr) break;
        ++count;
      }
      carried = std::min(overlap, size);
      std::memmove(window, window + size - carried, carried);
      at += static_cast<std::uintptr_t>(got);
    }
  }
  if (mem >= 0) ::close(mem);
  ::munmap(mapped, kWindow + overlap);
  return count;
}

}  // namespace safeurl::testing_support
