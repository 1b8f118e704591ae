// The command line of safeurl-check, read into values without touching anything else: no
// file, no environment, no terminal. Running them is main.cpp's business.
//
//   safeurl-check [OPTION...] [URL...]     (usage_text() lists the options)
//
// Options take their value as the next argument or after "=" ("--user=alice", "-j8" too). "--"
// ends the options; every argument after it is a URL. There is no option that carries the
// password itself: the command line is readable by every user of the machine. Options named as
// curl's mean what curl's mean (--timeout is curl's --max-time). The environment's settings
// (SAFEURL_SERVICE, SAFEURL_USER) are main's to read: an option given wins over them.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace safeurl::checker {

// At most this many queries at once.
inline constexpr int kMaxJobs = 64;
// At most this many retries of one URL.
inline constexpr int kMaxRetries = 100;
// The longest time-out, in seconds: a day.
inline constexpr long kMaxTimeoutSeconds = 86400;

struct Arguments {
  std::optional<std::string> service_url{};    // --service, an http:// or https:// URL
  std::optional<std::string> user{};           // --user
  std::optional<std::string> password_file{};  // --password-file
  bool json = false;                           // --json
  int jobs = 1;                                // -j, 1..kMaxJobs
  long timeout_ms = 30000;                     // --timeout SECONDS: the whole query
  std::optional<long> connect_timeout_ms{};    // --connect-timeout SECONDS
  std::optional<std::string> ca_file{};        // --cacert FILE
  std::optional<std::string> ca_path{};        // --capath DIR
  // --proxy: "host:port" of an HTTP proxy; given empty (--proxy ""): direct, whatever the
  // environment says; not given: the environment decides.
  std::optional<std::string> proxy{};
  std::optional<int> rate{};                // --rate N: at most N queries a second
  int retries = 0;                          // --retry N, 0..kMaxRetries
  bool retry_connrefused = false;           // --retry-connrefused
  std::optional<long> retry_delay_ms{};     // --retry-delay SECONDS; 0 or not given: doubling
  std::optional<long> retry_max_time_ms{};  // --retry-max-time SECONDS; 0 or not given: none
  bool fail = false;                        // --fail: a status of 400 or more is a failure
  bool silent = false;                      // -s or --silent: no progress, no summary
  bool verbose = false;                     // -v or --verbose: each request on standard error
  bool help = false;                        // -h or --help: print the usage, run nothing
  bool version = false;                     // -V or --version: print the version, run nothing
  std::vector<std::string> urls{};  // empty: one URL a line from standard input; "-": those here
};

// Arguments, or the one-line reason they are not usable.
struct ParsedArguments {
  std::optional<Arguments> arguments;
  std::string error;  // empty when arguments is set
};

// Reads `args` (the command line without the program name).
//   parse_arguments({"--json", "-j", "4", "http://a.example/"})
//     -> json, jobs 4, urls {"http://a.example/"}
//   parse_arguments({"-j", "0"}).error == "-j wants a number from 1 to 64, not '0'"
//   parse_arguments({"--timeout", "2.5"}) -> timeout_ms 2500
//   parse_arguments({"--service", "ftp://s/"}).error ==
//     "--service wants an http:// or https:// URL with a host, not 'ftp://s/'"
//   parse_arguments({"--proxy", "http://p.example:3128/"}) -> proxy "p.example:3128"
//   parse_arguments({"--password", "x"}).error names --password-file and SAFEURL_PASSWORD
//   parse_arguments({"--", "-x"}) -> urls {"-x"}
// A lone "-" is read as a URL argument; main takes it for standard input's URLs.
ParsedArguments parse_arguments(std::span<const std::string_view> args);

// The usage text, ending with a line break; with `service`, the service in use, named last.
std::string usage_text(std::string_view service = {});

// "safeurl-check <version>\n", or with `service` "safeurl-check <version> (service <url>)\n".
std::string version_text(std::string_view service = {});

}  // namespace safeurl::checker
