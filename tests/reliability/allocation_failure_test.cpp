// Allocation failures injected where a query allocates, one row per place: each ends with its
// reason (out of memory, a cut-off body, an engine not made) and never with an exception that
// escapes a thread, a destructor or a C callback, which would abort the process.
//
// The failures come from this executable's own operator new: armed for the calling thread, for
// every other thread (the layer's driver, a checker's reader) or for all of them, from a size on
// or after a count of allocations. The loopback server's own allocations stay below the sizes that
// fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ask_once.h"
#include "engine.h"
#include "engine_heap.h"
#include "line_reader.h"
#include "safeurl/checker/batch.h"
#include "safeurl/http/request.h"
#include "safeurl/platform/wininet/wininet.h"
#include "tests/support/raw_server.h"

namespace {

enum class Scope { kOff, kThisThread, kOtherThreads, kEveryThread };

std::atomic<Scope> g_scope{Scope::kOff};
std::atomic<std::size_t> g_from_bytes{0};
std::atomic<long> g_still_allowed{0};  // kThisThread: allocations that succeed before the failures
thread_local bool t_armed_thread = false;

bool should_fail(std::size_t size) {
  switch (g_scope.load(std::memory_order_relaxed)) {
    case Scope::kOff:
      return false;
    case Scope::kThisThread:
      if (!t_armed_thread || size < g_from_bytes.load()) return false;
      return g_still_allowed.fetch_sub(1) <= 0;
    case Scope::kOtherThreads:
      return !t_armed_thread && size >= g_from_bytes.load();
    case Scope::kEveryThread:
      return size >= g_from_bytes.load();
  }
  return false;
}

// Allocations fail while one of these lives: from `from_bytes` up, in `scope`, after
// `still_allowed` allocations of the calling thread have succeeded (kThisThread).
class FailingAllocations {
 public:
  FailingAllocations(Scope scope, std::size_t from_bytes, long still_allowed = 0) {
    t_armed_thread = true;
    g_from_bytes = from_bytes;
    g_still_allowed = still_allowed;
    g_scope = scope;
  }
  ~FailingAllocations() { disarm(); }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  static void disarm() {
    g_scope = Scope::kOff;
    t_armed_thread = false;
  }
};

}  // namespace

// Under AddressSanitizer a block from its own operator new (made in a library that bound to it)
// may come back through this delete, which frees with free(): the same memory, not a mismatch.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name AddressSanitizer looks for.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

// The replacements are kept out of line, as the library's own are: inlined into a new-expression,
// the free() inside delete would meet the pointer of an operator new the compiler takes for the
// library's, and GCC would report a mismatch where the pair is malloc() and free().
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (should_fail(size)) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace safeurl {
namespace {

using testing_support::Connection;
using testing_support::RawServer;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A server that answers every request with `response` (made before any failure is armed, so
// that the server's thread allocates nothing large) and closes.
RawServer answering(const std::string& response) {
  return RawServer([&response](Connection& c, const std::string&) {
    c.send(response);
    c.close();
  });
}

// The error of one send() to `server`, or "threw" when send() let an exception out.
std::string send_error(const RawServer& server, Scope scope, std::size_t from_bytes) {
  Request request;
  request.url = server.url("/");
  request.total_timeout_ms = 10000;
  try {
    const FailingAllocations failing(scope, from_bytes);
    const Response response = send(request);
    FailingAllocations::disarm();
    return std::string(error_text(response.error));
  } catch (...) {
    FailingAllocations::disarm();
    return "threw";
  }
}

struct Row {
  const char* site;
  std::function<std::string()> run;  // the reason the site ends with
  const char* reason;
};

TEST(AllocationFailureTest, EverySiteEndsWithItsReason) {
  const std::string declared_past_memory =
      "HTTP/1.1 200 OK\r\nContent-Length: 262144000\r\n\r\n" + std::string(1000, 'b');
  const std::string eight_mib_body =
      "HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\n\r\n" + std::string(8 * kMiB, 'b');
  const std::string long_head_line =
      "HTTP/1.1 200 OK\r\nX-Long: " + std::string(20000, 'h') + "\r\nContent-Length: 2\r\n\r\nok";
  const std::string one_mib_body =
      "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + std::string(kMiB, 'b');

  const Row rows[] = {
      // The body grows with what arrives: a declared length past memory costs nothing.
      {"a declared length past memory",
       [&] {
         const RawServer server = answering(declared_past_memory);
         return send_error(server, Scope::kThisThread, 64 * kMiB);
       },
       "incomplete"},
      {"the body buffer of the exchange",
       [&] {
         const RawServer server = answering(eight_mib_body);
         return send_error(server, Scope::kThisThread, 2 * kMiB);
       },
       "out of memory"},
      // Inside libcurl's callbacks, on whichever thread drives the layer's multi handle (the
      // caller's own when no other thread does).
      {"the head capture in the header callback",
       [&] {
         const RawServer server = answering(long_head_line);
         return send_error(server, Scope::kEveryThread, 8 << 10);
       },
       "out of memory"},
      {"the body buffer in the write callback",
       [&] {
         const RawServer server = answering(one_mib_body);
         return send_error(server, Scope::kEveryThread, 8 << 10);
       },
       "out of memory"},
      // Closing handles runs in destructors while an exception unwinds.
      {"closing a handle with its children",
       [] {
         namespace wi = platform::wininet;
         wi::HINTERNET internet =
             wi::InternetOpenA("a", wi::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
         wi::HINTERNET connection = wi::InternetConnectA(internet, "127.0.0.1", 80, nullptr,
                                                         nullptr, wi::INTERNET_SERVICE_HTTP, 0, 0);
         wi::HINTERNET request =
             wi::HttpOpenRequestA(connection, "GET", "/", "HTTP/1.1", nullptr, nullptr, 0, 0);
         if (request == nullptr) return std::string("not opened");
         bool closed = false;
         try {
           const FailingAllocations failing(Scope::kThisThread, 0);
           closed = wi::InternetCloseHandle(internet);
         } catch (...) {
           return std::string("threw");
         }
         // The children went with their parent.
         const bool gone =
             !wi::InternetCloseHandle(request) && !wi::InternetCloseHandle(connection);
         return std::string(closed && gone ? "closed" : "left open");
       },
       "closed"},
      // The checker's reader thread.
      {"a line of standard input",
       [] {
         int fds[2];
         if (::pipe(fds) != 0) return std::string("no pipe");
         const std::string line = "http://a.example/\n";
         const bool written =
             ::write(fds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
         ::close(fds[1]);
         checker::LineReader reader(fds[0]);
         std::optional<checker::InputLine> got;
         try {
           const FailingAllocations failing(Scope::kThisThread, 32 << 10);
           got = reader.next();
         } catch (...) {
           ::close(fds[0]);
           return std::string("threw");
         }
         ::close(fds[0]);
         return written && !got ? reader.error() : std::string("read");
       },
       "cannot read standard input: not enough memory"},
      // An answer kept for the repeats of its URL.
      {"the answer kept for a URL's repeats",
       [] {
         checker::AskOnce ask_once([](const std::string&, const std::stop_token&) {
           CheckResult result;
           result.failure = CheckFailure::kNone;
           result.msg = Text(std::string(100000, 'm'));
           g_still_allowed = 0;
           t_armed_thread = true;
           g_from_bytes = 0;
           g_scope = Scope::kThisThread;  // the copy kept for the repeats fails
           return result;
         });
         try {
           (void)ask_once("http://a.example/", {});
           FailingAllocations::disarm();
           return std::string("kept");
         } catch (const std::bad_alloc&) {
           FailingAllocations::disarm();
         }
         // A repeat is told, not left waiting on an answer that never comes.
         return std::string(ask_once("http://a.example/", {}).failure == CheckFailure::kOutOfMemory
                                ? "out of memory"
                                : "another reason");
       },
       "out of memory"},
      // A check that throws on a worker thread of a batch.
      {"a check on a batch's worker thread",
       [] {
         std::string reasons;
         checker::run_batch(
             2,
             [n = 0](const std::stop_token&) mutable -> std::optional<checker::BatchItem> {
               if (n++ == 2) return std::nullopt;
               return checker::BatchItem{"http://a.example/"};
             },
             [](const std::string&, const std::stop_token&) -> CheckResult {
               throw std::bad_alloc();
             },
             [&](const checker::BatchItem&, const CheckResult& result,
                 const checker::BatchProgress&) {
               reasons +=
                   result.failure == CheckFailure::kOutOfMemory ? "out of memory;" : "other;";
               return true;
             });
         return reasons;
       },
       "out of memory;out of memory;"},
      // An engine heap in a budget too small to make it: the one engine fails, no abort.
      {"an engine heap that does not fit its budget",
       [] {
         for (std::size_t limit = 1024; limit <= (std::size_t{256} << 10); limit += 4096) {
           if (platform::script::Engine::create(limit) &&
               limit < platform::script::HeapMemory::kLeastBudget)
             return std::string("made below the least budget");
         }
         const auto heap =
             platform::script::EngineHeap::make(platform::script::kDefaultMemoryLimit);
         if (!heap) return std::string("not made");
         return std::string(heap->memory.reserve_overflowed() ? "past its reserve" : "made");
       },
       "made"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.run(), row.reason) << row.site;
}

// Every allocation of send() on the calling thread fails in turn, from the first on: each gives
// kOutOfMemory, or kNoMemoryToSend when nothing of the request reached the server (the handles
// opened so far closed on the way out), until enough succeed for the answer.
TEST(AllocationFailureTest, SendFailsCleanlyAtEveryAllocation) {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const RawServer server([&answer](Connection& c, const std::string&) { c.send(answer); });
  Request request;
  request.url = server.url("/path?q=1");
  request.method = kPost;
  request.body = Bytes::of("a=1");
  request.total_timeout_ms = 10000;
  // The layer's driver is started first: its start-up under a failing allocation is a case of
  // its own (a driver that cannot start), not one of send()'s.
  ASSERT_TRUE(send(request).ok());
  int failures = 0;
  std::size_t may_have_gone = server.requests().size();
  for (long allowed = 0; allowed < 2000; ++allowed) {
    WebError error = WebError::kNone;
    try {
      const FailingAllocations failing(Scope::kThisThread, 0, allowed);
      error = send(request).error;
    } catch (...) {
      FailingAllocations::disarm();
      FAIL() << "send() threw after " << allowed << " allocations";
    }
    FailingAllocations::disarm();
    if (error == WebError::kNone) break;
    ASSERT_TRUE(error == WebError::kOutOfMemory || error == WebError::kNoMemoryToSend)
        << allowed << ": " << error_text(error);
    if (error == WebError::kOutOfMemory) ++may_have_gone;
    // Nothing reached the server that the error says was not sent.
    EXPECT_LE(server.requests().size(), may_have_gone) << allowed;
    ++failures;
  }
  EXPECT_GT(failures, 10);
}

// Eight transfers wait on a server that holds their answers while every allocation of 256 bytes
// or more fails on every other thread, the layer's driver among them: a ninth transfer sent then
// is not left waiting for its time-out, nor does a failure inside libcurl's callbacks abort. It
// is answered (attaching a transfer takes no memory of the driver's) or ends at once, not sent,
// for want of memory (its new connection could not be recorded).
TEST(AllocationFailureTest, ATransferSentWhileEightWaitIsNotLeftWaiting) {
  using namespace std::chrono_literals;
  std::atomic<bool> release{false};
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const RawServer server(
      [&](Connection& c, const std::string& request) {
        if (request.starts_with("GET /hold ")) {
          while (!release.load()) std::this_thread::sleep_for(5ms);
        }
        c.send(answer);
      },
      /*concurrent=*/true);
  const auto get = [&server](const char* target, long timeout_ms) {
    Request request;
    request.url = server.url(target);
    request.total_timeout_ms = timeout_ms;
    return send(request).error;
  };
  ASSERT_EQ(get("/", 5000), WebError::kNone);  // the driver runs before anything fails

  std::vector<std::thread> waiting;
  waiting.reserve(8);
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    waiting.emplace_back([&] {
      if (get("/hold", 20000) == WebError::kNone) ++answered;
    });
  }
  const auto start = std::chrono::steady_clock::now();
  while (server.requests().size() < 9 && std::chrono::steady_clock::now() - start < 5s)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(server.requests().size(), 9U) << "the eight did not all reach the server";

  WebError ninth = WebError::kNone;
  std::chrono::steady_clock::duration took{};
  {
    const FailingAllocations failing(Scope::kOtherThreads, 256);
    const auto sent_at = std::chrono::steady_clock::now();
    ninth = get("/", 10000);
    took = std::chrono::steady_clock::now() - sent_at;
  }
  release = true;
  for (std::thread& t : waiting) t.join();
  EXPECT_TRUE(ninth == WebError::kNone || ninth == WebError::kNoMemoryToSend) << error_text(ninth);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(answered.load(), 8);
}

}  // namespace
}  // namespace safeurl
