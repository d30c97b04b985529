// Runs a program under test as a child process with captured standard
// output and error, for end-to-end tests; gives it a temporary directory to
// work in and reads what /proc tells of it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport::process {

using namespace std::chrono_literals;

// One mount of a program's private mount namespace.
struct Mount {
  std::string target;  // absolute path, as the program sees it
  std::string source;  // the file or directory put there; "" for a fresh tmpfs
};

struct Options {
  std::string cwd;                     // "" keeps the test's directory
  std::vector<std::string> env;        // "NAME=value" added or replaced
  std::vector<std::string> unset_env;  // names removed from the environment
  bool merge_stderr = false;           // stderr into the stdout pipe
  // Not empty: the program runs in a private mount namespace (testsupport's
  // nsrun, as root) with these mounts, made in order; the machine's own
  // paths are never written. The source and build trees stay reachable at
  // their own paths, also where a mount (a fresh /tmp) covers them. Where no
  // such namespace can be made the running test is skipped
  // (<testsupport/tools.hpp>).
  std::vector<Mount> mounts;
};

// A program under test, in a process group of its own with all that it
// starts. The group ends (SIGKILL) with this object, or with the test
// process however that ends (an abort, a crash, a SIGKILL included), so that
// nothing a test started outlives it.
class Process {
 public:
  // Starts argv[0] (a path) with argv; throws std::runtime_error on failure.
  Process(const std::vector<std::string> &argv, const Options &options = {});
  ~Process();  // kills (SIGKILL) the group, and reaps the child
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  int pid() const { return pid_; }
  // Everything read so far; read() drains what the pipes hold now.
  const std::string &out();
  const std::string &err();
  // Waits until @text appears on stdout (stderr) or @timeout passes.
  bool wait_out(std::string_view text, std::chrono::milliseconds timeout = 10s);
  bool wait_err(std::string_view text, std::chrono::milliseconds timeout = 10s);
  // Waits for the child to end; returns false on time-out.
  bool wait_exit(std::chrono::milliseconds timeout = 10s);
  bool running();
  // After wait_exit(): exit status, or -1 if it did not exit normally.
  int exit_status() const;
  int term_signal() const;  // the signal that ended it, or 0
  void kill(int sig);

 private:
  void pump(std::chrono::milliseconds timeout);
  void end_group();

  int pid_ = -1;
  int group_ = -1;  // the group's guard, and so its ID
  int guard_ = -1;  // the pipe whose end ends the group
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  int status_ = 0;
  bool reaped_ = false;
};

// Runs to the end (or kills after @timeout) and returns exit status, stdout, stderr.
struct Result {
  int status;  // exit status, or -1 if killed / ended by a signal
  std::string out, err;
};
Result run(const std::vector<std::string> &argv, const Options &options = {},
           std::chrono::milliseconds timeout = 20s);

// Polls @done every @step until it holds (true) or @timeout passes (false).
bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds timeout = 20s,
                std::chrono::microseconds step = 1ms);
// The content of the file @path; "" when it cannot be read.
std::string read_file(const std::string &path);
// The lines of the file @path, without their line ends.
std::vector<std::string> read_lines(const std::string &path);

// A fresh directory below the system's temporary directory, named after
// @prefix, for a program under test to work in; removed with all it holds,
// subdirectories whose write permission a test took included, when the
// object goes. Throws std::runtime_error when it cannot be made.
class TempDir {
 public:
  explicit TempDir(const std::string &prefix = "test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Of /proc/PID/stat: the process's state letter ('R' running, 'S' asleep...)
// and the processor time it used, user and system, in clock ticks.
struct ProcStat {
  char state;
  unsigned long long cpu_ticks;
};
// nullopt once @pid has gone.
std::optional<ProcStat> proc_stat(int pid);

// One open file of a process, from /proc/PID/fd and /proc/PID/fdinfo.
struct OpenFile {
  int fd;
  std::string path;  // as the process sees it
  int flags;         // the file's status flags and access mode (open(2) flags)
  long long pos;
};
// The open files of @pid; none when it has gone.
std::vector<OpenFile> open_files(int pid);

// The system calls that @pid makes within @span, as strace (@strace)
// attached to it shows them, a line each, once @pid is blocked in a call: a
// process blocked all along shows that one call (a poll() as the
// restart_syscall that strace's attaching made of it), ending
// "<detached ...>". Empty when @pid never blocks or strace cannot attach.
std::vector<std::string> calls_within(const std::string &strace, int pid,
                                      std::chrono::milliseconds span);

}  // namespace testsupport::process
