// How much address space each thread of the checker takes, kept small enough that a batch of
// many jobs runs under an address-space limit (ulimit -v).
//
// Left to themselves, glibc gives each thread that allocates an arena of its own (up to eight a
// core, each reserving 64 MiB of address space) and each thread a stack of the stack limit's
// size (8 MiB as a rule): 4.9 GB reserved at 64 jobs for some 45 MB in use. The checker's
// threads need neither: a query allocates little, briefly, and its deepest stack is the script
// engine's, bounded by counts.
#pragma once

#include <cstddef>

namespace safeurl::checker {

// Stack of every thread started after limit_thread_footprint(): what the query's script engine
// asks of the thread it runs on (2 MiB), with room to spare for the layer beneath.
inline constexpr std::size_t kThreadStackBytes = (std::size_t{2} << 20) + (std::size_t{256} << 10);
// Malloc arenas at most, the main one included.
inline constexpr int kMallocArenas = 2;

// Makes kThreadStackBytes the stack of the threads started from now on and caps malloc's arenas
// at kMallocArenas. Call at the start of main, before any thread starts. Built with a sanitizer,
// which brings its own allocator and larger stack frames, it changes nothing.
void limit_thread_footprint();

// How many of `jobs` fit under the process's address-space limit (RLIMIT_AS), at least 1: their
// stacks, with the reader's, a spare's and the HTTP layer's, take at most a third of it, the rest
// being left to the queries themselves. `jobs` when there is no limit.
//   jobs_that_fit(64) == 64 without a limit, 64 under 512 MiB, 34 under 256 MiB, 15 under 128 MiB
int jobs_that_fit(int jobs);

}  // namespace safeurl::checker
