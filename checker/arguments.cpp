#include "safeurl/checker/arguments.h"

#include <charconv>

namespace safeurl::checker {
namespace {

// The options that take a value, and where each one goes.
std::optional<std::string>* value_slot(Arguments& a, std::string_view name) {
  if (name == "--service") return &a.service_url;
  if (name == "--user") return &a.user;
  if (name == "--password-file") return &a.password_file;
  return nullptr;
}

bool parse_jobs(std::string_view text, int& jobs) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (value < 1 || value > kMaxJobs) return false;
  jobs = value;
  return true;
}

ParsedArguments failure(std::string message) { return {std::nullopt, std::move(message)}; }

}  // namespace

ParsedArguments parse_arguments(std::span<const std::string_view> args) {
  Arguments a;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      a.urls.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      a.help = true;
      continue;
    }
    if (arg == "--json") {
      a.json = true;
      continue;
    }

    // An option with a value: "--name value", "--name=value", "-j N" or "-jN".
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (arg.starts_with("--")) {
      if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
    } else if (arg.starts_with("-j") && arg.size() > 2) {
      name = "-j";
      value = arg.substr(2);
    }
    if (name == "--password") {
      return failure(
          "--password is not accepted (the command line is visible to every user): use "
          "--password-file FILE or the SAFEURL_PASSWORD environment variable");
    }
    std::optional<std::string>* slot = value_slot(a, name);
    if (!slot && name != "-j") return failure("unknown option '" + std::string(arg) + "'");
    if (!value) {
      if (i + 1 >= args.size()) return failure(std::string(name) + " wants a value");
      value = args[++i];
    }
    if (slot) {
      if (value->empty()) return failure(std::string(name) + " wants a value");
      *slot = std::string(*value);
    } else if (!parse_jobs(*value, a.jobs)) {
      return failure("-j wants a number from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                     std::string(*value) + "'");
    }
  }
  return {std::move(a), ""};
}

std::string usage_text() {
  return "usage: safeurl-check [--service URL] [--user NAME] [--password-file FILE] [--json] "
         "[-j N] [URL...]\n"
         "Asks the safe-URL service about each URL (one a line from standard input when none\n"
         "is given) and prints the URL, a tab and the service's message, in input order.\n"
         "  --service URL        the service's URL (default: the build's service)\n"
         "  --user NAME          the account; its password comes from --password-file, the\n"
         "                       SAFEURL_PASSWORD environment variable, or a prompt on the\n"
         "                       terminal (default account: the demo account)\n"
         "  --password-file FILE the password is the file's first line\n"
         "  --json               one JSON object a line: {\"url\",\"msg\"} or {\"url\",\"error\"}\n"
         "  -j N                 up to N queries at once (1 to " +
         std::to_string(kMaxJobs) +
         ", default 1)\n"
         "Exit status: 0 every URL got an answer, 1 some failed, 2 usage error.\n";
}

}  // namespace safeurl::checker
