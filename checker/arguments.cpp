#include "safeurl/checker/arguments.h"

#include <charconv>
#include <cmath>

#include "http_url.h"

#ifndef SAFEURL_VERSION
#error "SAFEURL_VERSION is set by the build"
#endif

namespace safeurl::checker {
namespace {

ParsedArguments failure(std::string message) { return {std::nullopt, std::move(message)}; }

// The options that take a text value, and where each one goes.
std::optional<std::string>* text_slot(Arguments& a, std::string_view name) {
  if (name == "--service") return &a.service_url;
  if (name == "--user") return &a.user;
  if (name == "--password-file") return &a.password_file;
  if (name == "--cacert") return &a.ca_file;
  if (name == "--capath") return &a.ca_path;
  if (name == "--proxy") return &a.proxy;
  return nullptr;
}

bool is_number_option(std::string_view name) {
  return name == "-j" || name == "--timeout" || name == "--connect-timeout" || name == "--rate" ||
         name == "--retry" || name == "--retry-delay" || name == "--retry-max-time";
}

// The options that take no value, and the flag each one sets.
bool* flag_slot(Arguments& a, std::string_view name) {
  if (name == "-h" || name == "--help") return &a.help;
  if (name == "-V" || name == "--version") return &a.version;
  if (name == "--json") return &a.json;
  if (name == "--fail") return &a.fail;
  if (name == "-s" || name == "--silent") return &a.silent;
  if (name == "-v" || name == "--verbose") return &a.verbose;
  if (name == "--retry-connrefused") return &a.retry_connrefused;
  return nullptr;
}

std::optional<int> parse_int(std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Seconds as a decimal ("2", "0.25") above 0 and at most kMaxTimeoutSeconds, in milliseconds
// (at least 1).
std::optional<long> parse_seconds(std::string_view text) {
  double seconds = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  if (!(seconds > 0) || seconds > static_cast<double>(kMaxTimeoutSeconds)) return std::nullopt;
  return std::max(1L, std::lround(seconds * 1000));
}

// Stores a number option's value, or says why it cannot.
std::string set_number(Arguments& a, std::string_view name, std::string_view value) {
  std::string quoted(1, '\'');
  quoted.append(value).push_back('\'');
  if (name == "-j") {
    const std::optional<int> jobs = parse_int(value, 1, kMaxJobs);
    if (!jobs) return "-j wants a number from 1 to " + std::to_string(kMaxJobs) + ", not " + quoted;
    a.jobs = *jobs;
  } else if (name == "--rate") {
    const std::optional<int> rate = parse_int(value, 1, 1000000);
    if (!rate) return "--rate wants a number of queries a second from 1, not " + quoted;
    a.rate = *rate;
  } else if (name == "--retry") {
    const std::optional<int> retries = parse_int(value, 0, kMaxRetries);
    if (!retries) {
      return "--retry wants a number from 0 to " + std::to_string(kMaxRetries) + ", not " + quoted;
    }
    a.retries = *retries;
  } else if (name == "--retry-delay" || name == "--retry-max-time") {
    // As curl's: 0 leaves the default (a doubling delay; no limit).
    const std::optional<long> ms = value == "0" ? std::optional<long>(0) : parse_seconds(value);
    if (!ms) {
      return std::string(name) + " wants seconds from 0 to " + std::to_string(kMaxTimeoutSeconds) +
             ", not " + quoted;
    }
    (name == "--retry-delay" ? a.retry_delay_ms : a.retry_max_time_ms) = *ms;
  } else {
    const std::optional<long> ms = parse_seconds(value);
    if (!ms) {
      return std::string(name) + " wants seconds above 0 and at most " +
             std::to_string(kMaxTimeoutSeconds) + ", not " + quoted;
    }
    if (name == "--timeout") {
      a.timeout_ms = *ms;
    } else {
      a.connect_timeout_ms = *ms;
    }
  }
  return "";
}

// Checks the text options that have a form of their own, and puts the proxy in its plain form.
std::string check_texts(Arguments& a) {
  if (a.service_url && !parse_http_url(*a.service_url)) {
    return "--service wants an http:// or https:// URL with a host, not '" +
           masked_password(*a.service_url) + "'";
  }
  if (a.proxy && !a.proxy->empty()) {
    platform::SecretString userinfo;
    const std::optional<HttpUrl> proxy = parse_proxy(*a.proxy, &userinfo);
    if (proxy && !userinfo.text.empty()) {
      // Every user of the machine can read the command line.
      return "--proxy takes no user name or password; give them in http_proxy, https_proxy or "
             "all_proxy";
    }
    if (!proxy) {
      return "--proxy wants an HTTP proxy as host[:port] or http://host[:port], not '" +
             masked_password(*a.proxy) + "'";
    }
    a.proxy = proxy->address();
  }
  return "";
}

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
    if (bool* flag = flag_slot(a, arg)) {
      *flag = true;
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
    std::optional<std::string>* slot = text_slot(a, name);
    if (!slot && !is_number_option(name)) {
      return failure("unknown option '" + std::string(arg) + "'");
    }
    if (!value) {
      if (i + 1 >= args.size()) return failure(std::string(name) + " wants a value");
      value = args[++i];
    }
    if (slot) {
      // An empty --proxy means "no proxy", as curl's does; every other text wants one.
      if (value->empty() && name != "--proxy") return failure(std::string(name) + " wants a value");
      *slot = std::string(*value);
    } else if (std::string error = set_number(a, name, *value); !error.empty()) {
      return failure(std::move(error));
    }
  }
  if (std::string error = check_texts(a); !error.empty()) return failure(std::move(error));
  return {std::move(a), ""};
}

std::string usage_text(std::string_view service) {
  std::string in_use;
  if (!service.empty()) in_use = "Service in use: " + std::string(service) + "\n";
  return "usage: safeurl-check [OPTION...] [URL...]\n"
         "Asks the safe-URL service about each URL (one a line from standard input when none\n"
         "is given) and prints the URL, a tab and the service's message, in input order.\n"
         "A URL that failed has the URL, two tabs and the reason on its line.\n"
         "  --service URL          the service's http:// or https:// URL (default: "
         "SAFEURL_SERVICE,\n"
         "                         else the build's)\n"
         "  --user NAME            the account (default: SAFEURL_USER, else the demo account); "
         "its\n"
         "                         password comes from --password-file, the SAFEURL_PASSWORD\n"
         "                         environment variable, or a prompt on the terminal\n"
         "  --password-file FILE   the password is the file's first line (\"-\": standard "
         "input's)\n"
         "  --json                 one JSON object a line: {\"url\",\"msg\"} or "
         "{\"url\",\"error\"}, with the\n"
         "                         HTTP \"status\" and the service's \"answer\" as sent;\n"
         "                         \"lossy\":true marks a message that lost characters on the way\n"
         "  --fail                 an HTTP status of 400 or more is a failure, whatever the body\n"
         "  -j N                   up to N queries at once (1 to " +
         std::to_string(kMaxJobs) +
         ", default 1)\n"
         "  --timeout SECONDS      the most one query may take, retries included (default 30)\n"
         "  --connect-timeout SECONDS  the most connecting to the service may take\n"
         "  --cacert FILE          trust the certificate authorities in FILE (PEM)\n"
         "  --capath DIR           trust the certificate authorities in DIR (hashed names)\n"
         "  --proxy [http://]HOST[:PORT]  use this HTTP proxy (port 1080 unless given); \"\"\n"
         "                         for none; without it https_proxy, http_proxy, all_proxy and\n"
         "                         no_proxy are honoured as curl honours them\n"
         "  --rate N               at most N queries a second, over all jobs\n"
         "  --retry N              retry a time-out or a status of 408, 429, 500, 502, 503 or 504\n"
         "                         up to N times (default 0), never past --timeout; with it such "
         "a\n"
         "                         status is a failure when the tries run out, whatever its body\n"
         "  --retry-connrefused    retry a connection that cannot be made too\n"
         "  --retry-delay SECONDS  wait this long between tries (default: 1 s, doubling each "
         "time,\n"
         "                         or what Retry-After says)\n"
         "  --retry-max-time SECONDS  start no retry this long after the first try\n"
         "  -s, --silent           no progress and no summary on the terminal\n"
         "  -v, --verbose          each request's method, URL and status on standard error\n"
         "  -h, --help             print this text\n"
         "  -V, --version          print the version\n"
         "A URL given more than once is asked once; each of its lines is still written. A URL\n"
         "\"-\" stands for those of standard input.\n"
         "Exit status:\n"
         "  0  every URL got an answer\n"
         "  1  some URL failed, or the output could not be written\n"
         "  2  a usage error, or standard input could not be read\n" +
         in_use;
}

std::string version_text(std::string_view service) {
  std::string text = std::string("safeurl-check ") + SAFEURL_VERSION;
  if (!service.empty()) text += " (service " + std::string(service) + ")";
  return text + "\n";
}

}  // namespace safeurl::checker
