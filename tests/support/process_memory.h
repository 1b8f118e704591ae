// How many times a byte string occurs in this process's own memory, read through
// /proc/self/mem: every readable mapping up to 1 GiB (heap, stacks, anonymous and file-backed;
// not a sanitizer's shadow), freed chunks included. For tests that a secret leaves no copy
// behind.
//
// The search key is kept only in a transformed form and the pages are compared in a buffer of
// the scanner's own that the scan skips, so the scan itself adds no copy of `needle`; the copy
// the caller holds (the one `needle` views) is counted like any other.
//
//   std::string pw = ...;                       // made at run time, not a literal
//   run_query(pw);
//   EXPECT_EQ(count_in_own_memory(pw), 1u);     // the caller's own copy alone
#pragma once

#include <cstddef>
#include <string_view>

namespace safeurl::testing_support {

// Occurrences of `needle` (not empty) in the readable memory of this process.
std::size_t count_in_own_memory(std::string_view needle);

}  // namespace safeurl::testing_support
