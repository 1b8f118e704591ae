// A program run as a child process for tests and benchmarks: its standard input fed from a
// string, its standard output and error captured, and optionally a terminal of its own.
//
//   ChildProcess child({"/path/to/prog", "--flag"}, {.input = "line\n"});
//   ProcessResult r = child.wait();   // r.status == 0, r.out == "...", r.err == ""
//
// The child leads a new session, without a controlling terminal; with `terminal` it gets a fresh
// pseudo-terminal as its controlling terminal and its standard error; the test reads what the
// terminal shows and types into it. The child is killed when the thread that started it ends,
// so start it on a thread that outlives it. Making one sets SIGPIPE to be ignored in this
// process.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct ChildOptions {
  std::string input{};                     // written to standard input, which is then closed
  std::vector<std::string> environment{};  // "NAME=VALUE" entries added to (or replacing) ours
  std::vector<std::string> unset{};        // names removed from the environment
  bool terminal = false;
};

struct ProcessResult {
  int status = -1;       // exit status; 128 + signal number when a signal ended it
  std::string out;       // standard output
  std::string err;       // standard error (empty with a terminal: see terminal)
  std::string terminal;  // everything the terminal showed
};

class ChildProcess {
 public:
  // Starts argv[0] with `argv`. started() is false when it could not be started.
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  // Kills the child (SIGKILL) if it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Terminal only: reads what the terminal shows until it holds `marker` (true), or until
  // `timeout` passes or the child closes it (false). What was read is kept for the result.
  bool read_terminal_until(std::string_view marker,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Terminal only: types `text` into the terminal.
  void type(std::string_view text);

  // Feeds the input, reads every output to its end and reaps the child. A child still running
  // after `timeout` is killed (status 128 + SIGKILL).
  ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1, terminal_ = -1;
  std::string input_;
  std::size_t input_written_ = 0;
  ProcessResult result_;
};

}  // namespace standin
