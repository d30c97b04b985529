// What /proc tells of a program under test: see <testsupport/process.hpp>.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <testsupport/process.hpp>

namespace testsupport::process {

std::optional<ProcStat> proc_stat(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line))
    return std::nullopt;
  // The command name may hold blanks; the fields after it are plain.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  ProcStat stat{};
  std::string skipped;
  fields >> stat.state;
  for (int i = 0; i < 10; ++i)
    fields >> skipped;
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  stat.cpu_ticks = user + system;
  return stat;
}

std::vector<OpenFile> open_files(int pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::vector<OpenFile> files;
  DIR *dir = opendir((proc + "/fd").c_str());
  if (!dir)
    return files;
  while (const dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.')
      continue;
    char target[4096];
    const ssize_t n =
        readlink((proc + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
    std::istringstream info(read_file(proc + "/fdinfo/" + e->d_name));
    OpenFile file{std::stoi(e->d_name), n > 0 ? std::string(target, static_cast<size_t>(n)) : "",
                  -1, -1};
    for (std::string key; info >> key;) {
      if (key == "pos:")
        info >> file.pos;
      else if (key == "flags:")
        info >> std::oct >> file.flags >> std::dec;
    }
    // A file closed meanwhile has no fdinfo left.
    if (n > 0 && file.flags >= 0)
      files.push_back(file);
  }
  closedir(dir);
  return files;
}

std::vector<std::string> calls_within(const std::string &strace, int pid,
                                      std::chrono::milliseconds span) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // Attached on the way into or out of a call, strace would show that call
  // too: first wait until the process is blocked in one.
  if (!wait_until([&] {
        const std::string call = read_file(proc + "/syscall");
        return !call.empty() && !call.starts_with("running");
      }))
    return {};
  // strace writes the trace to its standard output, which the runner keeps.
  Process tracer({strace, "-qq", "-o", "/dev/stdout", "-p", std::to_string(pid)});
  const std::string status = proc + "/status";
  const std::string attached = "TracerPid:\t" + std::to_string(tracer.pid()) + "\n";
  if (!wait_until([&] { return read_file(status).find(attached) != std::string::npos; }))
    return {};
  std::this_thread::sleep_for(span);
  tracer.kill(SIGINT);  // strace detaches and ends
  if (!tracer.wait_exit())
    return {};
  std::vector<std::string> calls;
  std::istringstream lines(tracer.out());
  for (std::string line; std::getline(lines, line);)
    calls.push_back(line);
  return calls;
}

}  // namespace testsupport::process
