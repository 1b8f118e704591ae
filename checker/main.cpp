// safeurl-check: the safe-URL query on the command line. See arguments.h for the command line,
// account.h for the password, line_reader.h for standard input, output.h for what is written,
// batch.h for -j, ask_once.h, rate_limit.h and retry.h for how the service is spared.
//
// Exit status: 0 when every URL got an answer, 1 when any failed (or the output could not be
// written), 2 on a usage error or when standard input could not be read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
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
#include "safeurl/platform/stream/stream.h"
#include "safeurl/query/check.h"
#include "secrets.h"

namespace {

using namespace safeurl;
using namespace safeurl::checker;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "safeurl-check: %s (see --help)\n", message.c_str());
  return 2;
}

// The batch's standing on standard error, when that is a terminal: one line rewritten in place,
// cleared before anything else is written.
class ProgressLine {
 public:
  ProgressLine() : shown_(isatty(STDERR_FILENO) == 1) {}
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }
  void show(const BatchProgress& progress, std::size_t failures) {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K%zu/%zu%s checked, %zu failed", progress.done, progress.read,
                 progress.input_done ? "" : "+", failures);
    std::fflush(stderr);
  }

 private:
  bool shown_;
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
    const ProxyChoice choice = proxy_from_environment(
        service, [](const char* name) { return static_cast<const char*>(std::getenv(name)); });
    if (!choice.error.empty()) {
      *error = choice.error;
      return std::nullopt;
    }
    options.proxy = Text(choice.proxy);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  guard_standard_descriptors();
  const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParsedArguments parsed = parse_arguments(words);
  if (!parsed.arguments) return usage_error(parsed.error);
  const Arguments& args = *parsed.arguments;
  if (args.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (args.version) {
    std::fputs(version_text().c_str(), stdout);
    return 0;
  }
  // From here on the process holds a password.
  stop_core_dumps();

  const std::string service_text =
      args.service_url ? *args.service_url : std::string(default_service_url().view());
  const std::optional<HttpUrl> service = parse_http_url(service_text);
  if (!service) return usage_error("the service URL '" + service_text + "' is not usable");
  std::string error;
  const std::optional<CheckOptions> options = query_options(args, *service, &error);
  if (!options) return usage_error(error);
  std::string warning;
  const std::optional<Account> account = choose_account(args, &error, &warning);
  if (!account) return usage_error(error);
  if (!warning.empty()) std::fprintf(stderr, "safeurl-check: warning: %s\n", warning.c_str());

  // The platform layer: the components the query creates by name.
  platform::stream::register_component();
  platform::script::register_component();

  LineReader input(STDIN_FILENO);
  std::size_t next_argument = 0;
  const UrlSource next_url = [&](const std::stop_token& stop) -> std::optional<BatchItem> {
    if (!args.urls.empty()) {
      if (next_argument == args.urls.size()) return std::nullopt;
      return BatchItem{args.urls[next_argument++]};
    }
    std::optional<InputLine> line = input.next(stop);
    if (!line) return std::nullopt;
    if (line->too_long) return BatchItem{std::move(line->url), too_long_text(kMaxLineBytes)};
    return BatchItem{std::move(line->url)};
  };

  std::optional<RateLimiter> rate;
  if (args.rate) rate.emplace(*args.rate);
  AskOnce ask_once([&](const std::string& url, const std::stop_token& stop) {
    const Attempt attempt = [&](long budget_ms, const std::stop_token& attempt_stop) {
      CheckOptions attempt_options = *options;
      attempt_options.total_timeout_ms = budget_ms;
      CheckInput input_of_check{account->user, account->password.text, url};
      CheckResult result = check_safe_url(input_of_check, attempt_options, attempt_stop);
      wipe(input_of_check.password);
      return result;
    };
    return ask_with_retry(attempt, args.timeout_ms, args.retries, rate ? &*rate : nullptr, stop);
  });
  const CheckUrl check = [&](const std::string& url, std::stop_token stop) {
    try {
      return ask_once(url, std::move(stop));
    } catch (const std::bad_alloc&) {
      CheckResult result;
      result.failure = CheckFailure::kOutOfMemory;
      return result;
    }
  };

  ProgressLine progress_line;
  std::size_t failures = 0;
  std::string write_error;
  const std::string service_address = service->address();
  // The lines of one result: on standard output, and for a failure in plain form on standard
  // error. Empty `out` and `err` write nothing.
  const auto lines_of = [&](const BatchItem& item, const CheckResult& result, std::string& out,
                            std::string& err) {
    if (item.refused.empty() && result.shows_answer()) {
      const std::string msg = to_utf8(result.msg);
      out = args.json ? json_answer_line(item.url, msg, result.lossy) : plain_line(item.url, msg);
      return true;
    }
    const std::string reason =
        item.refused.empty() ? reason_text(result, service_address) : item.refused;
    if (args.json) {
      out = json_error_line(item.url, reason);
    } else {
      err = "safeurl-check: " + escape_text(item.url) + ": " + reason + "\n";
    }
    return false;
  };
  const EmitResult emit = [&](const BatchItem& item, const CheckResult& result,
                              const BatchProgress& progress) {
    progress_line.clear();
    std::string out, err;
    bool answered = false;
    try {
      answered = lines_of(item, result, out, err);
    } catch (const std::bad_alloc&) {
      out.clear();
      err.clear();
      try {
        CheckResult no_memory;
        no_memory.failure = CheckFailure::kOutOfMemory;
        lines_of(item, no_memory, out, err);
      } catch (const std::bad_alloc&) {
        err.clear();
        std::fputs("safeurl-check: not enough memory to write a result\n", stderr);
      }
    }
    if (!answered) ++failures;
    if (!err.empty()) std::fputs(err.c_str(), stderr);
    if (!out.empty() && !write_out(out)) {
      write_error = std::strerror(errno);
      return false;
    }
    progress_line.show(progress, failures);
    return true;
  };
  run_batch(args.jobs, next_url, check, emit);
  progress_line.clear();

  if (!write_error.empty()) {
    std::fprintf(stderr, "safeurl-check: cannot write the output: %s\n", write_error.c_str());
    return 1;
  }
  if (!input.error().empty()) {
    std::fprintf(stderr, "safeurl-check: %s\n", input.error().c_str());
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
