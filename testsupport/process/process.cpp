// Child process runner for end-to-end tests: see <testsupport/process.hpp>.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <testsupport/process.hpp>
#include <testsupport/tools.hpp>

namespace testsupport::process {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Closes the descriptors of @fds that are open; keeps errno for fail().
void close_all(std::initializer_list<int> fds) {
  const int err = errno;
  for (int fd : fds)
    if (fd >= 0)
      close(fd);
  errno = err;
}

// Builds the child's environment: ours, less @unset, with @add replacing.
std::vector<std::string> child_env(const Options &options) {
  std::vector<std::string> env;
  auto named = [](const std::string &entry, const std::string &name) {
    return entry.compare(0, name.size(), name) == 0 && entry.size() > name.size() &&
           entry[name.size()] == '=';
  };
  for (char **e = environ; *e; ++e) {
    std::string entry(*e);
    bool drop = false;
    for (const auto &name : options.unset_env)
      drop = drop || named(entry, name);
    for (const auto &add : options.env)
      drop = drop || named(entry, add.substr(0, add.find('=')));
    if (!drop)
      env.push_back(entry);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

// @argv as nsrun runs it with @mounts; @argv itself without mounts.
std::vector<std::string> namespaced(const std::vector<std::string> &argv,
                                    const std::vector<Mount> &mounts) {
  if (mounts.empty())
    return argv;
  std::vector<std::string> full{NSRUN_PATH};
  for (const Mount &m : mounts) {
    if (m.source.empty())
      full.insert(full.end(), {"--tmpfs", m.target});
    else
      full.insert(full.end(), {"--bind", m.source, m.target});
  }
  // The programs under test, their preloads and stand-ins lie in these
  // trees, which may lie below a mount such as a fresh /tmp.
  full.insert(full.end(), {"--keep", VELMAR_SOURCE_DIR, "--keep", VELMAR_BINARY_DIR});
  full.push_back("--");
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// The guard of a program's process group: a process of its own, the group's
// leader, that kills the whole group (itself included) once it reads the end
// of @guard, which the test process holds alone. That end comes when the
// Process goes, or when the test process ends however it ends: a failed
// assertion or an exception unwind to the destructor, but an abort, a crash
// or a time-out's SIGKILL (to the test's own group, which the guard is not
// in) run no code of the test at all. Whatever the program started (a script
// it runs, strace's tracee) is in the group too, and goes with it.
[[noreturn]] void guard_group(int guard) {
  // Its kill below must never reach the test's own group.
  if (setpgid(0, 0) != 0)
    _exit(1);
  // Holding none of the test's descriptors, it keeps no pipe of the test
  // open, nor the write end it waits for.
  dup2(guard, 0);
  closefrom(1);
  char byte;
  for (ssize_t got; (got = read(0, &byte, 1)) != 0;)
    if (got < 0 && errno != EINTR)
      break;
  kill(0, SIGKILL);
  _exit(0);
}

}  // namespace

Process::Process(const std::vector<std::string> &argv, const Options &options) {
  if (argv.empty())
    throw std::runtime_error("Process: empty argv");
  if (!options.mounts.empty())
    tools::need(tools::Need::mount_namespace);
  int out[2], err[2] = {-1, -1}, guard[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) < 0)
    fail("pipe2");
  if (pipe2(err, O_CLOEXEC) < 0 || pipe2(guard, O_CLOEXEC) < 0) {
    close_all({out[0], out[1], err[0], err[1]});
    fail("pipe2");
  }
  // Everything the children need is prepared before fork: they only call
  // async-signal-safe functions afterwards.
  std::vector<std::string> env = child_env(options);
  std::vector<std::string> full = namespaced(argv, options.mounts);
  std::vector<char *> cargv, cenv;
  for (const auto &a : full)
    cargv.push_back(const_cast<char *>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto &e : env)
    cenv.push_back(e.data());
  cenv.push_back(nullptr);

  group_ = fork();
  if (group_ < 0) {
    close_all({out[0], out[1], err[0], err[1], guard[0], guard[1]});
    fail("fork");
  }
  if (group_ == 0)
    guard_group(guard[0]);
  // Here too, so that the group stands before the program joins it.
  setpgid(group_, group_);
  close(guard[0]);
  guard_ = guard[1];

  pid_ = fork();
  if (pid_ < 0) {
    close_all({out[0], out[1], err[0], err[1]});
    const int error = errno;
    end_group();
    errno = error;
    fail("fork");
  }
  if (pid_ == 0) {
    setpgid(0, group_);
    dup2(out[1], 1);
    dup2(options.merge_stderr ? out[1] : err[1], 2);
    // The test's own descriptors stay out of the program under test, which
    // could otherwise keep a pipe of the test open.
    closefrom(3);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) < 0)
      _exit(126);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  setpgid(pid_, group_);
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

Process::~Process() {
  end_group();
  // A program that left the group (made one of its own) is ended alone.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (out_fd_ >= 0)
    close(out_fd_);
  if (err_fd_ >= 0)
    close(err_fd_);
}

void Process::end_group() {
  if (group_ <= 0)
    return;
  // The guard is unreaped until here, so its ID still names the group.
  ::kill(-group_, SIGKILL);
  close(guard_);
  waitpid(group_, nullptr, 0);
  group_ = -1;
}

// Reads whatever the pipes deliver within @timeout (0: only what is there).
void Process::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  std::string *sinks[2] = {&out_, &err_};
  int n = poll(fds, 2, static_cast<int>(timeout.count()));
  if (n <= 0)
    return;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
      continue;
    // As large as a pipe's buffer: one read takes all that it holds.
    char buf[65536];
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    if (got > 0) {
      sinks[i]->append(buf, static_cast<size_t>(got));
    } else if (got == 0) {
      close(fds[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
}

const std::string &Process::out() {
  pump(std::chrono::milliseconds(0));
  return out_;
}

const std::string &Process::err() {
  pump(std::chrono::milliseconds(0));
  return err_;
}

static bool wait_text(Process &p, const std::string &(Process::*get)(), std::string_view text,
                      std::chrono::milliseconds timeout) {
  return wait_until([&] { return (p.*get)().find(text) != std::string::npos; }, timeout, 2ms);
}

bool Process::wait_out(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_text(*this, &Process::out, text, timeout);
}

bool Process::wait_err(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_text(*this, &Process::err, text, timeout);
}

bool Process::running() {
  if (reaped_)
    return false;
  pid_t r = waitpid(pid_, &status_, WNOHANG);
  if (r == pid_)
    reaped_ = true;
  return !reaped_;
}

bool Process::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (running()) {
    if (Clock::now() >= deadline)
      return false;
    pump(std::chrono::milliseconds(2));
  }
  // Collect what the child wrote before it ended.
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    const std::string before = out_ + err_;
    pump(std::chrono::milliseconds(50));
    if (out_ + err_ == before)
      break;
  }
  return true;
}

int Process::exit_status() const {
  return reaped_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int Process::term_signal() const {
  return reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

void Process::kill(int sig) {
  if (!reaped_)
    ::kill(pid_, sig);
}

Result run(const std::vector<std::string> &argv, const Options &options,
           std::chrono::milliseconds timeout) {
  Process p(argv, options);
  bool ended = p.wait_exit(timeout);
  if (!ended) {
    p.kill(SIGKILL);
    p.wait_exit();
  }
  return {ended ? p.exit_status() : -1, p.out(), p.err()};
}

bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds timeout,
                std::chrono::microseconds step) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// Plain reads: a /proc file whose process or descriptor went away meanwhile
// fails its read, which a stream would throw for.
std::string read_file(const std::string &path) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return content;
  char buf[4096];
  ssize_t got;
  while ((got = read(fd, buf, sizeof buf)) > 0)
    content.append(buf, static_cast<size_t>(got));
  close(fd);
  return got < 0 ? std::string() : content;
}

std::vector<std::string> read_lines(const std::string &path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}


}  // namespace testsupport::process
