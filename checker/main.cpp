// safeurl-check: the safe-URL query on the command line. See arguments.h for the command line,
// account.h for the password, line_reader.h for standard input, output.h for what is written,
// batch.h for -j, ask_once.h, rate_limit.h and retry.h for how the service is spared.
//
// Exit status: 0 when every URL got an answer, 1 when any failed (or the output could not be
// written), 2 on a usage error or when standard input could not be read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account.h"
#include "ask_once.h"
#include "http_url.h"
#include "line_reader.h"
#include "output.h"
#include "proxy_environment.h"
#include "rate_limit.h"
#include "retry.h"
#include "safeurl/checker/arguments.h"
#include "safeurl/checker/batch.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/secrets.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/platform/wininet/wininet.h"
#include "safeurl/query/check.h"
#include "safeurl/query/service_url.h"
#include "thread_footprint.h"

namespace {

using namespace safeurl;
using namespace safeurl::checker;
using platform::stop_core_dumps;
using platform::wipe;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "safeurl-check: %s (see --help)\n", message.c_str());
  return 2;
}

// The batch's standing on standard error, when that is a terminal: one line rewritten in place,
// cleared before anything else is written.
// With `summary`, the run ends with one line that stays: "10000 checked, 3 failed, 12.4 s".
// Nothing with -s; no progress line with -v, whose lines it would cut into.
class ProgressLine {
 public:
  ProgressLine(bool silent, bool verbose)
      : terminal_(!silent && isatty(STDERR_FILENO) == 1), progress_(terminal_ && !verbose) {}
  void clear() {
    if (progress_) std::fputs("\r\033[K", stderr);
  }
  void show(const BatchProgress& progress, std::size_t failures) {
    if (!progress_) return;
    std::fprintf(stderr, "\r\033[K%zu/%zu%s checked, %zu failed", progress.done, progress.read,
                 progress.input_done ? "" : "+", failures);
    std::fflush(stderr);
  }
  void summary(std::size_t checked, std::size_t failures) {
    clear();
    if (!terminal_) return;
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start_;
    std::fprintf(stderr, "%zu checked, %zu failed, %.1f s\n", checked, failures, spent.count());
  }

 private:
  bool terminal_;
  bool progress_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Puts /dev/null, opened the wrong way round, on each of descriptors 0 to 2 that is closed: a
// file opened later cannot take the place of standard input or output, and reading or writing
// a closed one fails as it would have.
void guard_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// Writes `text` to standard output at once; false, with the reason in errno, when it cannot.
bool write_out(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

// The options a query is sent with, or a usage error's reason.
std::optional<CheckOptions> query_options(const Arguments& args, const HttpUrl& service,
                                          std::string* error) {
  CheckOptions options;
  options.keep_answer = args.json;
  if (args.service_url) options.service_url = Text(*args.service_url);
  options.connect_timeout_ms = args.connect_timeout_ms;
  for (const auto& [name, path] :
       {std::pair{"--cacert", &args.ca_file}, std::pair{"--capath", &args.ca_path}}) {
    if (*path && access((*path)->c_str(), R_OK) != 0) {
      *error = std::string(name) + " " + **path + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }
  if (args.ca_file) options.ca_file = Text(*args.ca_file);
  if (args.ca_path) options.ca_path = Text(*args.ca_path);
  if (args.proxy) {
    options.proxy = Text(*args.proxy);
  } else {
    ProxyChoice choice = proxy_from_environment(
        service, [](const char* name) { return static_cast<const char*>(std::getenv(name)); });
    if (!choice.error.empty()) {
      *error = choice.error;
      return std::nullopt;
    }
    options.proxy = Text(std::move(choice.proxy.text));  // the secret's one live copy
  }
  return options;
}

// What a run needs that is settled before any query: the service, the options each query is
// sent with, and the account.
struct Setup {
  HttpUrl service;
  CheckOptions options;
  Account account;
  std::string proxy_address;  // "host:port" of the proxy the queries go through, or empty
};

// The run's set-up, or nullopt with a usage error's reason in *error. Warnings for the user go
// to standard error at once.
std::optional<Setup> set_up(const Arguments& args, std::string* error) {
  const std::string service_text =
      args.service_url ? *args.service_url : std::string(default_service_url().view());
  std::optional<HttpUrl> service = parse_http_url(service_text);
  if (!service) {
    *error = "the service URL '" + service_text + "' is not usable";
    return std::nullopt;
  }
  std::optional<CheckOptions> options = query_options(args, *service, error);
  if (!options) return std::nullopt;
  std::vector<std::string> warnings;
  std::optional<Account> account = choose_account(args, error, &warnings);
  if (!account) return std::nullopt;
  for (const std::string& warning : warnings) {
    std::fprintf(stderr, "safeurl-check: warning: %s\n", warning.c_str());
  }
  std::string proxy_address;
  platform::SecretString userinfo;
  if (const std::optional<HttpUrl> proxy = parse_proxy(options->proxy.view(), &userinfo)) {
    proxy_address = proxy->address();
  }
  return Setup{std::move(*service), std::move(*options), std::move(*account),
               std::move(proxy_address)};
}

// The URLs of the run: those of the command line, a "-" among them standing for one a line of
// standard input, else those of standard input alone.
class UrlFeed {
 public:
  UrlFeed(const std::vector<std::string>& urls, LineReader& input) : urls_(urls), input_(input) {
    if (urls_.empty()) reading_input_ = true;
  }

  std::optional<BatchItem> next(const std::stop_token& stop) {
    for (;;) {
      if (reading_input_) {
        if (std::optional<InputLine> line = input_.next(stop)) {
          if (line->too_long) return BatchItem{std::move(line->url), too_long_text(kMaxLineBytes)};
          return BatchItem{std::move(line->url)};
        }
        reading_input_ = false;  // read to its end: a later "-" stands for nothing more
        if (!input_.error().empty() || stop.stop_requested()) return std::nullopt;
      }
      if (next_ == urls_.size()) return std::nullopt;
      if (urls_[next_] == "-") {
        ++next_;
        reading_input_ = !input_read_;
        input_read_ = true;
        continue;
      }
      return BatchItem{urls_[next_++]};
    }
  }

 private:
  const std::vector<std::string>& urls_;
  LineReader& input_;
  std::size_t next_ = 0;
  bool reading_input_ = false;
  bool input_read_ = false;
};

// A URL's query as the run asks it: once per URL (ask_once.h), each try in its turn under
// --rate, tried again as --retry allows, all within --timeout.
class Querier {
 public:
  Querier(const Arguments& args, const Setup& setup)
      : args_(args),
        setup_(setup),
        ask_once_([this](const std::string& url, const std::stop_token& stop) {
          return ask_with_retry(
              [&](long budget_ms, const std::stop_token& attempt_stop) {
                return attempt(url, budget_ms, attempt_stop);
              },
              args_.timeout_ms, policy_, rate_ ? &*rate_ : nullptr, stop);
        }),
        shown_service_(masked_password(std::string(setup.options.service_url.view()))) {
    if (args.rate) rate_.emplace(*args.rate);
    policy_ = RetryPolicy{args.retries, args.retry_connrefused, args.retry_delay_ms,
                          args.retry_max_time_ms};
  }
  Querier(const Querier&) = delete;
  Querier& operator=(const Querier&) = delete;

  // The result for `url`; running out of memory is a result too. A try runs out before its query
  // is sent with a result of its own, so memory that runs out here ran out after a query went.
  CheckResult check(const std::string& url, std::stop_token stop) {
    try {
      return ask_once_(url, std::move(stop));
    } catch (const std::bad_alloc&) {
      return out_of_memory();
    }
  }

 private:
  // One try, with `budget_ms` left of the query's time; the input's copy of the password and the
  // options' copy of the proxy (which may name its password) are wiped after it. Without the
  // memory to copy the options and the input, nothing is sent.
  CheckResult attempt(const std::string& url, long budget_ms, const std::stop_token& stop) const {
    std::optional<CheckOptions> options;
    CheckInput input;
    try {
      options.emplace(setup_.options);
      options->total_timeout_ms = budget_ms;
      input.user = setup_.account.user;
      input.password = setup_.account.password.text;
      input.url = url;
    } catch (const std::bad_alloc&) {
      wipe(input.password);
      if (options) platform::wipe_bytes(options->proxy.view());
      CheckResult unsent;
      unsent.failure = CheckFailure::kNoMemoryToSend;
      return unsent;
    }
    CheckResult result = check_safe_url(input, *options, stop);
    wipe(input.password);
    platform::wipe_bytes(options->proxy.view());
    if (args_.verbose) tell_request(url, result);
    return result;
  }

  // -v: the request's method, the service's URL (its password masked), the URL asked about and
  // the HTTP status, or the reason no response came.
  void tell_request(const std::string& url, const CheckResult& result) const {
    std::string line =
        "safeurl-check: POST " + escape_text(shown_service_) + " url=" + escape_text(url) + ": ";
    line += result.http_status != 0
                ? std::to_string(result.http_status)
                : "no response (" +
                      reason_text(result, setup_.service.address(), setup_.proxy_address) + ")";
    line += '\n';
    std::fputs(line.c_str(), stderr);
  }

  static CheckResult out_of_memory() {
    CheckResult result;
    result.failure = CheckFailure::kOutOfMemory;
    return result;
  }

  const Arguments& args_;
  const Setup& setup_;
  RetryPolicy policy_;
  std::optional<RateLimiter> rate_;
  AskOnce ask_once_;
  std::string shown_service_;
};

// Writes each result as it is handed on: its line on standard output, a failure's in plain form
// on standard error, the progress line between. Counts the failures and stops the batch at the
// first write that fails.
class ResultWriter {
 public:
  ResultWriter(const Arguments& args, const Setup& setup)
      : json_(args.json),
        fail_(args.fail),
        service_address_(setup.service.address()),
        proxy_address_(setup.proxy_address),
        progress_(args.silent, args.verbose) {
    spare_.reserve(failure_line_room(kMaxLineBytes));
  }

  // False when the output could not be written: the batch then stops.
  bool write(const BatchItem& item, const CheckResult& result, const BatchProgress& progress) {
    progress_.clear();
    std::string out, err;
    if (!lines_or_memory_note(item, result, out, err)) ++failures_;
    if (!err.empty()) std::fputs(err.c_str(), stderr);
    const bool written = out.empty() || write_out(out);
    if (spare_in_out_) {
      out.swap(spare_);
      spare_in_out_ = false;
    }
    if (!written) {
      write_error_ = std::strerror(errno);
      return false;
    }
    ++written_;
    progress_.show(progress, failures_);
    return true;
  }

  // Ends the progress line with the run's summary.
  void finish() { progress_.summary(written_, failures_); }

  std::size_t failures() const { return failures_; }
  std::size_t written() const { return written_; }
  // Empty, or why the output could not be written.
  const std::string& write_error() const { return write_error_; }

 private:
  // The lines of one result into `out` (standard output) and `err` (standard error); true when
  // it is an answer. Empty strings write nothing. A failure has its line on standard output in
  // both forms, for scripts, and in plain form its word on standard error too, for people.
  bool lines_of(const BatchItem& item, const CheckResult& result, std::string& out,
                std::string& err) const {
    if (item.refused.empty() && result.shows_answer() && !(fail_ && result.http_status >= 400)) {
      const std::string msg = to_utf8(result.msg);
      out = json_ ? json_line({.url = item.url,
                               .msg = msg,
                               .lossy = result.lossy,
                               .status = result.http_status,
                               .answer = result.answer})
                  : plain_line(item.url, msg);
      return true;
    }
    std::string reason;
    if (!item.refused.empty()) {
      reason = item.refused;
    } else if (result.shows_answer()) {  // --fail: the status, the answer still in the JSON line
      CheckResult refused;
      refused.failure = CheckFailure::kHttpStatus;
      refused.http_status = result.http_status;
      reason = reason_text(refused, service_address_, proxy_address_);
    } else {
      reason = reason_text(result, service_address_, proxy_address_);
    }
    if (json_) {
      out = json_line({.url = item.url,
                       .error = reason,
                       .status = result.http_status,
                       .answer = result.answer});
    } else {
      out = plain_failure_line(item.url, reason);
      err = "safeurl-check: " + escape_text(item.url) + ": " + reason + "\n";
    }
    return false;
  }

  // lines_of; when memory runs out making them, the failure line of running out of memory, made
  // in room taken at the start, and when even that cannot hold it, a fixed line on standard
  // error.
  bool lines_or_memory_note(const BatchItem& item, const CheckResult& result, std::string& out,
                            std::string& err) {
    try {
      return lines_of(item, result, out, err);
    } catch (const std::bad_alloc&) {
      out.clear();
      err.clear();
    }
    spare_.clear();
    if (failure_line_room(item.url.size()) <= spare_.capacity()) {
      append_failure_line(spare_, json_, item.url, kOutOfMemoryReason);
      out.swap(spare_);  // given back once written
      spare_in_out_ = true;
    } else {
      std::fputs("safeurl-check: not enough memory to write a result\n", stderr);
    }
    return false;
  }

  bool json_;
  bool fail_;
  std::string service_address_;
  std::string proxy_address_;
  std::string spare_;  // room for a failure's line when memory has run out
  bool spare_in_out_ = false;
  ProgressLine progress_;
  std::size_t failures_ = 0;
  std::size_t written_ = 0;
  std::string write_error_;
};

// The exit status once the batch is over, with its one line on standard error for an output or
// an input that failed.
int exit_status(const ResultWriter& writer, const LineReader& input, const BatchOutcome& batch) {
  if (!writer.write_error().empty()) {
    std::fprintf(stderr, "safeurl-check: cannot write the output: %s\n",
                 writer.write_error().c_str());
    return 1;
  }
  if (!input.error().empty()) {
    std::fprintf(stderr, "safeurl-check: %s\n", input.error().c_str());
    return 2;
  }
  if (batch.input_error) {
    std::fprintf(stderr, "safeurl-check: stopped reading the URLs after %zu: %s\n",
                 writer.written(), batch.input_error);
    return 2;
  }
  return writer.failures() == 0 ? 0 : 1;
}

// The settings the environment gives where no option did: SAFEURL_SERVICE and SAFEURL_USER.
// Empty, or a usage error's reason: a service that is not usable, or SAFEURL_PASSWORD with no
// user to go with it (the demo account would be asked with its own password, not that one).
std::string take_environment(Arguments& args) {
  const auto value = [](const char* name) -> std::optional<std::string> {
    const char* text = std::getenv(name);
    if (!text || !*text) return std::nullopt;
    return std::string(text);
  };
  if (!args.service_url) {
    if (std::optional<std::string> service = value("SAFEURL_SERVICE")) {
      if (!parse_http_url(*service)) {
        return "SAFEURL_SERVICE wants an http:// or https:// URL with a host, not '" +
               masked_password(*service) + "'";
      }
      args.service_url = std::move(service);
    }
  }
  if (!args.user) args.user = value("SAFEURL_USER");
  if (!args.user && std::getenv("SAFEURL_PASSWORD")) {
    return "SAFEURL_PASSWORD needs --user or SAFEURL_USER (without them the demo account is "
           "used)";
  }
  return "";
}

// The one word on standard error when the system let fewer jobs start than asked for.
void tell_fewer_jobs(int running, int asked) {
  std::fprintf(stderr,
               "safeurl-check: warning: the system let %d of %d jobs start (a thread limit, or "
               "memory); checking with %d\n",
               running, asked, running);
}

}  // namespace

int main(int argc, char** argv) {
  limit_thread_footprint();
  guard_standard_descriptors();
  const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  ParsedArguments parsed = parse_arguments(words);
  if (!parsed.arguments) return usage_error(parsed.error);
  if (std::string error = take_environment(*parsed.arguments); !error.empty()) {
    return usage_error(error);
  }
  const Arguments& args = *parsed.arguments;
  if (args.help || args.version) {
    const std::string service = masked_password(
        args.service_url ? *args.service_url : std::string(default_service_url().view()));
    std::fputs((args.help ? usage_text(service) : version_text(service)).c_str(), stdout);
    return 0;
  }
  // From here on the process holds a password.
  stop_core_dumps();
  std::string error;
  const std::optional<Setup> setup = set_up(args, &error);
  if (!setup) return usage_error(error);

  // The platform layer: the components the query creates by name.
  platform::stream::register_component();
  platform::script::register_component();

  // The layer's own thread first, so that at a thread limit the jobs' threads are the ones
  // refused; when even it cannot start, a query tries again.
  (void)platform::wininet::start_transfer_thread();

  LineReader input(STDIN_FILENO);
  UrlFeed feed(args.urls, input);
  Querier querier(args, *setup);
  ResultWriter writer(args, *setup);
  const int jobs = jobs_that_fit(args.jobs);
  if (jobs < args.jobs) {
    std::fprintf(stderr,
                 "safeurl-check: warning: the address-space limit (ulimit -v) leaves room for %d "
                 "of %d jobs; checking with %d\n",
                 jobs, args.jobs, jobs);
  }
  const BatchOutcome outcome = run_batch(
      jobs, std::bind_front(&UrlFeed::next, &feed), std::bind_front(&Querier::check, &querier),
      std::bind_front(&ResultWriter::write, &writer), {}, tell_fewer_jobs);
  writer.finish();
  return exit_status(writer, input, outcome);
}
