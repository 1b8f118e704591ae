// The command line of safeurl-check, read into values without touching anything else: no
// file, no environment, no terminal. Running them is main.cpp's business.
//
//   safeurl-check [--service URL] [--user NAME] [--password-file FILE] [--json] [-j N] [URL...]
//
// Options take their value as the next argument or after "=" ("--user=alice", "-j8" too). "--"
// ends the options; every argument after it is a URL. There is no option that carries the
// password itself: the command line is readable by every user of the machine.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace safeurl::checker {

// At most this many queries at once.
inline constexpr int kMaxJobs = 64;

struct Arguments {
  std::optional<std::string> service_url{};    // --service
  std::optional<std::string> user{};           // --user
  std::optional<std::string> password_file{};  // --password-file
  bool json = false;                           // --json
  int jobs = 1;                                // -j, 1..kMaxJobs
  bool help = false;                           // -h or --help: print the usage, run nothing
  std::vector<std::string> urls{};             // empty: one URL a line from standard input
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
//   parse_arguments({"--password", "x"}).error names --password-file and SAFEURL_PASSWORD
//   parse_arguments({"--", "-x"}) -> urls {"-x"}
// A lone "-" is a URL like any other argument that does not start with "-".
ParsedArguments parse_arguments(std::span<const std::string_view> args);

// The usage text, ending with a line break.
std::string usage_text();

}  // namespace safeurl::checker
