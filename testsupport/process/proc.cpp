// What /proc tells of a program under test: see <testsupport/process.hpp>.
#include <fstream>
#include <sstream>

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

}  // namespace testsupport::process
