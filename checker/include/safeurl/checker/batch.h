// A batch of checks run concurrently with its results handed on in input order.
//
// One reader thread takes the URLs from their source, `jobs` worker threads each run one check
// at a time, and the calling thread receives each result as soon as it and every result before
// it are in: a slow URL holds back the output behind it, never the checks. The reader stays at
// most kMaxUnfinished URLs ahead of the output, so an endless input needs bounded memory.
//
// The receiver can stop the batch (a failed write, say): the source is asked for nothing more,
// running checks see their stop token requested, and run_batch returns once every thread is
// done.
//
// Threads are started first and hold back until the last has been tried. One more than the
// batch uses is started and let go (joined) before any check runs, so that a thread a check
// itself needs (a name lookup's, or the HTTP layer's when it could not start ahead) has its
// place at a thread limit, and the stack given back for its own. When a thread could not be
// started, the batch runs with fewer: at a thread limit with those started but the spare, and when
// memory ran out (no address space for another stack) with half of those started, so that each
// check has room to run in. With one thread left it reads and the calling thread checks between
// results; with none the calling thread reads, checks and hands on one URL after another itself.
//
// Nothing a check, the source or the receiver throws ends a thread: a check that throws
// std::bad_alloc has kOutOfMemory as its result, and a source that throws (or a URL that memory
// cannot hold in the queue even once the queue has emptied) ends the input, with its reason in
// BatchOutcome.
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
// does; std::errc::not_enough_memory says memory is what ran out. The default starts a
// std::jthread.
using StartThread = std::function<std::jthread(std::function<void()> body)>;
// Told, on the calling thread before the first check, that only `running` of the `asked` jobs
// run (1 <= running < asked).
using FewerJobs = std::function<void(int running, int asked)>;

// How a batch went, beyond its results.
struct BatchOutcome {
  int jobs = 0;  // checks that could run at once: the workers, or 1 for the calling thread
  // Null, or why the input ended before the source did, as static text: "not enough memory"
  // (the source or the queue ran out of it), or "the source failed" (it threw something else).
  const char* input_error = nullptr;
};

// Runs the whole batch and returns when every URL's result has been emitted or the batch was
// stopped. jobs >= 1.
//   run_batch(16, ...): 18 threads started, one let go: one reader, 16 workers
//   run_batch(16, ...) at a thread limit that let 7 threads start -> fewer_jobs(5, 16), then
//   one reader and 5 workers (one thread let go) and BatchOutcome{.jobs = 5}
//   the same when memory let 8 threads start -> fewer_jobs(3, 16), one reader and 3 workers
BatchOutcome run_batch(int jobs, const UrlSource& next_url, const CheckUrl& check,
                       const EmitResult& emit, const StartThread& start_thread = {},
                       const FewerJobs& fewer_jobs = {});

}  // namespace safeurl::checker
