// Helpers of the shieldwatch test fixture: see watcher_fixture.hpp.
#include "watcher_fixture.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace testsupport;

namespace shieldwatch_test {

// Returns what follows the colon, leading blanks included. A file that cannot be opened and a
// field that is absent both give "".
static std::string proc_field(const std::string &file, const std::string &field) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // Comparing one character past the name takes in the colon, so a longer field that merely
    // begins with the same letters does not match.
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return line.substr(field.size() + 1);
  }
  return "";
}

unsigned long long status_mask(int pid, const std::string &field) {
  // The masks are bare hexadecimal, hence base 16. With no field to read, stoull throws on the
  // empty string instead of returning a mask of 0.
  return std::stoull(proc_field("/proc/" + std::to_string(pid) + "/status", field), nullptr, 16);
}

long long read_calls(int pid) {
  // -1 marks a count that could not be read, which keeps it apart from a genuine 0.
  const std::string v = proc_field("/proc/" + std::to_string(pid) + "/io", "syscr");
  return v.empty() ? -1 : std::stoll(v);
}

void Watcher::write_file(const std::string &name, const std::string &content, unsigned mode) {
  const std::string path = at(name);
  {
    // The inner block closes the stream before chmod: the content is flushed, and no writable
    // descriptor is left to make running the script fail with "Text file busy".
    std::ofstream out(path, std::ios::trunc);
    out << content;
  }
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

process::Process &Watcher::start(const std::vector<std::string> &args, process::Options options,
                                 const std::vector<std::string> &wrapper) {
  // With a wrapper in front, proc holds the wrapper's process, so its pid is not the watcher's.
  std::vector<std::string> argv = wrapper;
  argv.push_back(SHIELDWATCH_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  if (options.cwd.empty())
    options.cwd = board.dir();
  if (options.mounts.empty())
    options.mounts = board.mounts();
  proc = std::make_unique<process::Process>(argv, options);
  return *proc;
}

process::Result Watcher::run(const std::vector<std::string> &args) {
  std::vector<std::string> argv{SHIELDWATCH_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options options;
  options.cwd = board.dir();
  options.mounts = board.mounts();
  return process::run(argv, options);
}

std::optional<testsupport::process::OpenFile> Watcher::value_file(int gpio) const {
  const std::string suffix = "/gpio" + std::to_string(gpio) + "/value";
  for (const testsupport::process::OpenFile &f : testsupport::process::open_files(proc->pid()))
    if (f.path.ends_with(suffix))
      return f;
  return std::nullopt;
}

// The idle sample is taken: the value file is open and its offset stands
// at 1 after the seek and the one-byte read.
bool Watcher::wait_ready(int gpio) {
  return wait_until([&] {
    const auto file = value_file(gpio);
    return file && file->pos == 1;
  });
}

bool Watcher::wait_no_children() {
  const std::string pid = std::to_string(proc->pid());
  const std::string children = "/proc/" + pid + "/task/" + pid + "/children";
  // A missing file (a kernel without it) is no proof: the edge helpers count
  // the watcher's reads, and a child's reads join them only when it is reaped.
  return wait_until([&] {
    std::ifstream in(children);
    return in && in.peek() == std::ifstream::traits_type::eof();
  });
}

// Take the count before causing the event; taken afterwards, it may already include the awaited
// read.
bool Watcher::wait_read_since(long long before) {
  return wait_until([&] { return read_calls(proc->pid()) > before; });
}

void Watcher::stop() {
  // kill() can return before the process has stopped, so wait until the state reads T.
  proc->kill(SIGSTOP);
  const std::string stat = "/proc/" + std::to_string(proc->pid()) + "/stat";
  ASSERT_TRUE(wait_until([&] {
    // The state follows the parenthesised command name.
    const std::string s = read_file(stat);
    // The name may itself contain ')', so search from the end: in "12 (a) b) T" the last one is at
    // 8 and the state at 10.
    const size_t close = s.rfind(')');
    return close != std::string::npos && close + 2 < s.size() && s[close + 2] == 'T';
  }));
}

void Watcher::resume() {
  proc->kill(SIGCONT);
}

void Watcher::terminate() {
  ASSERT_TRUE(proc->running()) << "the watcher ended by itself:\n" << proc->err();
  proc->kill(SIGTERM);
  ASSERT_TRUE(proc->wait_exit());
  EXPECT_EQ(proc->term_signal(), SIGTERM);
}

void Watcher::end_traced_watcher() {
  const std::string strace_pid = std::to_string(proc->pid());
  const std::string child = read_file("/proc/" + strace_pid + "/task/" + strace_pid + "/children");
  // Rules out 0 before the kill below, since kill(0, ...) would signal the test's own process
  // group.
  ASSERT_GT(std::atoi(child.c_str()), 0) << "strace has no child";
  ASSERT_EQ(::kill(std::atoi(child.c_str()), SIGTERM), 0);
  ASSERT_TRUE(proc->wait_exit());
}

}  // namespace shieldwatch_test
