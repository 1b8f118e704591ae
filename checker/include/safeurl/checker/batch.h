// A batch of checks run concurrently with its results handed on in input order.
//
// One reader thread takes the URLs from their source, `jobs` worker threads each run one check
// at a time, and the calling thread receives each result as soon as it and every result before
// it are in: a slow URL holds back the output behind it, never the checks. The reader stays at
// most kMaxUnfinished URLs ahead of the output, so an endless input needs bounded memory.
//
// The receiver can stop the batch (a failed write, say): the source is asked for nothing more,
// running checks see their stop token requested, and run_batch returns once every thread is
// done. A thread that cannot be started leaves the batch with fewer: with no worker the calling
// thread checks between results, and with no reader thread it reads, checks and hands on one URL
// after another itself.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "safeurl/query/check.h"

namespace safeurl::checker {

inline constexpr std::size_t kMaxUnfinished = 4096;

// One line of input: a URL to check, or a line refused before any check, with the reason.
struct BatchItem {
  std::string url;
  std::string refused{};  // empty: check it
};

// Where the batch stands when a result is handed on.
struct BatchProgress {
  std::size_t done = 0;     // results handed on, this one included
  std::size_t read = 0;     // URLs read so far
  bool input_done = false;  // the source has ended, so `read` is the total
};

// The next item, or nullopt at the end; called on the reader thread only. It should return
// nullopt soon once `stop` is requested.
using UrlSource = std::function<std::optional<BatchItem>(std::stop_token stop)>;
// One check; called on the worker threads, several at once. `stop` is requested when the batch
// stops.
using CheckUrl = std::function<CheckResult(const std::string& url, std::stop_token stop)>;
// One result, on the calling thread, in input order; for a refused item `result` is a default
// CheckResult. Returns false to stop the batch.
using EmitResult = std::function<bool(const BatchItem& item, const CheckResult& result,
                                      const BatchProgress& progress)>;
// Starts a thread running `body`, or throws std::system_error as std::jthread's constructor
// does. The default starts a std::jthread.
using StartThread = std::function<std::jthread(std::function<void()> body)>;

// Runs the whole batch and returns when every URL's result has been emitted or the batch was
// stopped. jobs >= 1.
void run_batch(int jobs, const UrlSource& next_url, const CheckUrl& check, const EmitResult& emit,
               const StartThread& start_thread = {});

}  // namespace safeurl::checker
