// Measures shieldwatch on the simulated board:
//   1. the system calls it makes over an idle period (strace attached),
//   2. the system calls of one press and release,
//   3. the latency from a release edge to the start of the reset script
//      (a stand-in program that stamps CLOCK_MONOTONIC as it starts).
//   shieldwatch_measurement [IDLE_SECONDS [RELEASES]]
#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <testsupport/boardsim.hpp>
#include <testsupport/process.hpp>

using namespace testsupport;

namespace {

using namespace std::chrono_literals;
using process::read_file;

// Polls finely: the waits stand between an edge and the next one.
bool wait_until(const std::function<bool()> &done) {
  return process::wait_until(done, 10s, 100us);
}
constexpr int kIn = 5, kOut = 6;

long long now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// A final newline adds no empty line: "a\nb\n" gives two lines and an empty text gives none, so
// the size can serve as the number of script runs.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string proc(int pid, const std::string &file) {
  return "/proc/" + std::to_string(pid) + "/" + file;
}

// The kernel's count of read calls made by the process. A rise across an edge is the sign that the
// watcher has read something since.
long long read_calls(int pid) {
  for (const auto &line : lines_of(read_file(proc(pid, "io"))))
    if (line.rfind("syscr:", 0) == 0)
      return std::stoll(line.substr(6));
  // Below any real count, so a failed look never passes for progress past an earlier count.
  return -1;
}

// Blocked in a system call (at level 0 between edges: only the wait) and
// no child left.
bool waiting(int pid) {
  // The kernel shows "running" here for a process that is not blocked. The children file is that
  // of the main thread, whose task id equals the pid.
  return read_file(proc(pid, "syscall")).rfind("running", 0) != 0 &&
         read_file(proc(pid, "task/" + std::to_string(pid) + "/children")).empty();
}

// The idle sample is taken once the value file's offset stands at 1.
bool ready(int pid) {
  // The watcher's descriptor number is not known here, so each open descriptor is followed to its
  // file. The name sought below contains kIn's number, and the two must change together.
  DIR *dir = opendir(proc(pid, "fd").c_str());
  if (!dir)
    return false;
  bool found = false;
  while (dirent *e = readdir(dir)) {
    char target[4096];
    // readlink() writes no terminator, so the string is built from the returned length. The
    // entries "." and ".." are no links and drop out as failures.
    ssize_t n = readlink((proc(pid, "fd/") + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0)
      continue;
    const std::string t(target, static_cast<size_t>(n));
    if (t.find("/gpio5/value") == std::string::npos)
      continue;
    // The newline belongs to the match: without it an offset of 10 would pass for 1.
    found = read_file(proc(pid, std::string("fdinfo/") + e->d_name)).find("pos:\t1\n") == 0;
  }
  closedir(dir);
  return found;
}

// Runs strace on @pid while @during runs; returns the trace.
std::string traced(int pid, const std::string &out, const std::function<void()> &during) {
  process::Process strace({VELMAR_STRACE, "-f", "-tt", "-p", std::to_string(pid), "-o", out});
  // The work starts after strace reports that it is attached; calls made earlier would be absent
  // from the trace.
  if (!strace.wait_err("attached")) {
    std::fprintf(stderr, "strace did not attach: %s\n", strace.err().c_str());
    std::exit(1);
  }
  during();
  // On SIGINT strace detaches and lets the watcher run on. Its exit is awaited before the file is
  // read, so that the trace is complete.
  strace.kill(SIGINT);
  strace.wait_exit();
  return read_file(out);
}

void print_trace(const char *title, const std::string &trace) {
  const auto lines = lines_of(trace);
  // Counts lines, not calls: with -f one call can take two lines (unfinished, resumed), and
  // signals and exits have lines too.
  std::printf("%s: %zu trace lines\n", title, lines.size());
  for (const auto &line : lines)
    std::printf("  %s\n", line.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  const double idle_seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const int releases = argc > 2 ? std::atoi(argv[2]) : 200;
  // A word that is no number converts to 0: as RELEASES it is refused, as IDLE_SECONDS it means no
  // idle sleep.
  if (idle_seconds < 0 || releases < 1) {
    std::fprintf(stderr,
                 "usage: shieldwatch_measurement [IDLE_SECONDS [RELEASES]], RELEASES >= 1\n");
    return 2;
  }
  if (std::string_view(VELMAR_STRACE).empty()) {
    std::fprintf(stderr, "shieldwatch_measurement: strace is not installed\n");
    return 2;
  }

  boardsim::Board board;
  process::Options options;
  options.cwd = board.dir();
  process::Process watcher({SHIELDWATCH_PATH, "-i", std::to_string(kIn), "-o", std::to_string(kOut),
                            "-s", RESET_STAMP_PATH},
                           options);
  const int pid = watcher.pid();
  // Both conditions are needed before the first edge: an input changed before the idle sample
  // would itself be taken for the idle level.
  if (!wait_until([&] { return ready(pid) && waiting(pid); })) {
    std::fprintf(stderr, "watcher not ready: %s\n", watcher.err().c_str());
    return 1;
  }
  const std::string stamps = board.dir() + "/stamps";

  // 1. Idle.
  const std::string idle = traced(pid, board.dir() + "/idle.trace", [&] {
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
  });
  print_trace(("idle " + std::to_string(idle_seconds) + " s").c_str(), idle);

  // 2. One press and release.
  const std::string edges = traced(pid, board.dir() + "/edges.trace", [&] {
    // Taken before the edge, since the watcher's read may follow it at once and would then already
    // be in the count.
    const long long before = read_calls(pid);
    board.set_input(kIn, 1);
    wait_until([&] { return read_calls(pid) > before && waiting(pid); });
    board.set_input(kIn, 0);
    // This is the first run of the script, so a stamp file with anything in it is enough; the loop
    // below has to count lines.
    wait_until([&] { return !read_file(stamps).empty() && waiting(pid); });
  });
  print_trace("one press and release (-f: the script's own process included)", edges);

  // 3. Release to script start.
  std::vector<double> latency_us;
  for (int i = 0; i < releases; ++i) {
    // Counted anew each round: after the one run of part 2 this is 1, and the first round waits
    // for a second line.
    const size_t runs = lines_of(read_file(stamps)).size();
    const long long before = read_calls(pid);
    board.set_input(kIn, 1);
    if (!wait_until([&] { return read_calls(pid) > before && waiting(pid); })) {
      std::fprintf(stderr, "press %d not seen\n", i);
      return 1;
    }
    // Taken before the input changes, so the latency includes the time that setting the input
    // takes.
    const long long t0 = now_ns();
    board.set_input(kIn, 0);
    if (!wait_until([&] { return lines_of(read_file(stamps)).size() > runs && waiting(pid); })) {
      std::fprintf(stderr, "release %d did not run the script\n", i);
      return 1;
    }
    const long long started = std::stoll(lines_of(read_file(stamps)).back());
    latency_us.push_back(static_cast<double>(started - t0) / 1000.0);
  }
  std::sort(latency_us.begin(), latency_us.end());
  // Takes the sample at the truncated index, without interpolation. Of 200 samples, 0.5 * 199 =
  // 99.5 gives index 99 and 0.99 * 199 = 197.01 gives 197. RELEASES >= 1 keeps the list from being
  // empty.
  auto at = [&](double q) {
    return latency_us[static_cast<size_t>(q * static_cast<double>(latency_us.size() - 1))];
  };
  std::printf(
      "release edge to reset script start, %d releases: min %.0f us, median %.0f us, "
      "p90 %.0f us, p99 %.0f us, max %.0f us\n",
      releases, at(0), at(0.5), at(0.9), at(0.99), at(1));

  watcher.kill(SIGTERM);
  watcher.wait_exit();
  return 0;
}
