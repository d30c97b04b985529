// Test fixture for shieldwatch: a simulated board, a recording stand-in for
// the reset script, and the installed program run from the board's directory
// in a mount namespace that has the board at /sys/class/gpio and a fresh
// /tmp, with helpers that wait for the program's observable progress.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <testsupport/boardsim.hpp>
#include <testsupport/process.hpp>

namespace shieldwatch_test {

using namespace std::chrono_literals;

// The stand-in reset script: appends "<$0> <$#>" to "record" in its
// working directory, which is the watcher's.
inline constexpr const char kRecordingScript[] =
    "#!/bin/sh\nprintf '%s %s\\n' \"$0\" \"$#\" >> record\n";

// The names of the pause after a failed wait on x86_64 and i386, as
// strace's filter; '?': a name the machine lacks is no error.
inline constexpr const char kSleepCalls[] = "?nanosleep,?clock_nanosleep,?clock_nanosleep_time64";

using testsupport::process::read_file;
using testsupport::process::read_lines;
using testsupport::process::wait_until;

// One field of /proc/<pid>/status, e.g. "SigIgn", parsed as hex.
unsigned long long status_mask(int pid, const std::string &field);
// Read system calls made by @pid so far (and by its reaped children).
long long read_calls(int pid);

class Watcher : public ::testing::Test {
 protected:
  // Writes @content to @name below the board's directory with @mode.
  void write_file(const std::string &name, const std::string &content, unsigned mode = 0755);
  std::string at(const std::string &name) const { return board.dir() + "/" + name; }
  // Lines the stand-in script has recorded, one per run.
  std::vector<std::string> record() const { return read_lines(at("record")); }
  bool wait_runs(size_t n) {
    return wait_until([&] { return record().size() >= n; });
  }

  // Starts the program with @args from the board's directory, run by
  // @wrapper (a command line that ends where the program's path goes) if any.
  // Paths the program is given are seen from the namespace: the board's
  // directory is only reachable relative to the working directory.
  testsupport::process::Process &start(const std::vector<std::string> &args,
                                       testsupport::process::Options options = {},
                                       const std::vector<std::string> &wrapper = {});
  // Runs the program to its end.
  testsupport::process::Result run(const std::vector<std::string> &args);
  // The program's open value file of @gpio, if any.
  std::optional<testsupport::process::OpenFile> value_file(int gpio) const;
  // Waits until the program has taken the idle level from the value file
  // of @gpio: from then on every edge is latched for its wait.
  bool wait_ready(int gpio);
  // Waits until the program has no child left (a command or the script).
  bool wait_no_children();
  // Waits until the program has read once more since @before (read_calls).
  bool wait_read_since(long long before);
  // Stops the program and waits until it is stopped: edges made meanwhile
  // reach it as one.
  void stop();
  void resume();
  // Ends the program with SIGTERM, its only way out, and checks it went.
  void terminate();
  // Ends a program run under strace (the process started): SIGTERM to the
  // traced watcher, which ends strace with its trace complete. Killing
  // strace instead would leave the watcher running, untraced.
  void end_traced_watcher();

  testsupport::boardsim::Board board;
  std::unique_ptr<testsupport::process::Process> proc;
};

}  // namespace shieldwatch_test
