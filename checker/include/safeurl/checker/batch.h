// A batch of checks run concurrently with its results handed on in input order.
//
// One reader thread takes the URLs from their source, `jobs` worker threads each run one check
// at a time, and the calling thread receives each result as soon as it and every result before
// it are in: a slow URL holds back the output behind it, never the checks. The reader stays at
// most kMaxUnfinished URLs ahead of the output, so an endless input needs bounded memory.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "safeurl/query/check.h"

namespace safeurl::checker {

inline constexpr std::size_t kMaxUnfinished = 4096;

// Where the batch stands when a result is handed on.
struct BatchProgress {
  std::size_t done = 0;     // results handed on, this one included
  std::size_t read = 0;     // URLs read so far
  bool input_done = false;  // the source has ended, so `read` is the total
};

// The next URL, or nullopt at the end; called on the reader thread only.
using UrlSource = std::function<std::optional<std::string>()>;
// One check; called on the worker threads, several at once.
using CheckUrl = std::function<CheckResult(const std::string& url)>;
// One result, on the calling thread, in input order.
using EmitResult = std::function<void(const std::string& url, const CheckResult& result,
                                      const BatchProgress& progress)>;

// Runs the whole batch and returns when every URL's result has been emitted. jobs >= 1.
void run_batch(int jobs, const UrlSource& next_url, const CheckUrl& check, const EmitResult& emit);

}  // namespace safeurl::checker
