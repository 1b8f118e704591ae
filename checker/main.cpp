// safeurl-check: the safe-URL query on the command line. See arguments.h for the command line,
// account.h for the password, output.h for what is written, batch.h for -j.
//
// Exit status: 0 when every URL got an answer, 1 when any failed (or the output could not be
// written), 2 on a usage error.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "account.h"
#include "output.h"
#include "safeurl/checker/arguments.h"
#include "safeurl/checker/batch.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/query/check.h"

namespace {

using namespace safeurl;
using namespace safeurl::checker;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "safeurl-check: %s (see --help)\n", message.c_str());
  return 2;
}

// The next URL of standard input: each line with its surrounding blanks trimmed; blank lines
// are skipped.
std::optional<std::string> next_input_line() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::size_t first = line.find_first_not_of(" \t\r\v\f");
    if (first == std::string::npos) continue;
    const std::size_t last = line.find_last_not_of(" \t\r\v\f");
    return line.substr(first, last - first + 1);
  }
  return std::nullopt;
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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParsedArguments parsed = parse_arguments(words);
  if (!parsed.arguments) return usage_error(parsed.error);
  const Arguments& args = *parsed.arguments;
  if (args.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  std::string error;
  const std::optional<Account> account = choose_account(args, &error);
  if (!account) return usage_error(error);

  // The platform layer: the components the query creates by name.
  platform::stream::register_component();
  platform::script::register_component();

  CheckOptions options;
  if (args.service_url) options.service_url = Text(*args.service_url);

  std::size_t next_argument = 0;
  const UrlSource next_url = [&]() -> std::optional<std::string> {
    if (args.urls.empty()) return next_input_line();
    if (next_argument == args.urls.size()) return std::nullopt;
    return args.urls[next_argument++];
  };
  const CheckUrl check = [&](const std::string& url) {
    return check_safe_url(CheckInput{account->user, account->password, url}, options);
  };

  ProgressLine progress_line;
  std::size_t failures = 0;
  const EmitResult emit = [&](const std::string& url, const CheckResult& result,
                              const BatchProgress& progress) {
    progress_line.clear();
    if (result.shows_answer()) {
      const std::string msg = to_utf8(result.msg);
      std::fputs((args.json ? json_answer_line(url, msg) : plain_line(url, msg)).c_str(), stdout);
    } else {
      ++failures;
      const std::string reason = reason_text(result);
      if (args.json) {
        std::fputs(json_error_line(url, reason).c_str(), stdout);
      } else {
        std::fprintf(stderr, "safeurl-check: %s: %s\n", escape_controls(url).c_str(),
                     reason.c_str());
      }
    }
    std::fflush(stdout);
    progress_line.show(progress, failures);
  };
  run_batch(args.jobs, next_url, check, emit);
  progress_line.clear();

  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("safeurl-check: cannot write the output\n", stderr);
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
