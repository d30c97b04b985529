// Measures longpressd on the simulated board:
//  - idle: the system calls the watcher makes while no record arrives, seen
//    by strace over a quiet period;
//  - latency: the time from queueing a release that ends a long press to the
//    start of the setup tool, against the time the shell alone takes to
//    start the same tool.
// Usage: longpressd_measurement [IDLE_SECONDS [PRESSES]]
#include <linux/input.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <testsupport/boardsim.hpp>
#include <testsupport/process.hpp>

using namespace testsupport;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using process::read_lines;

// Polls finely: the waits stand between a record and the next one.
bool wait_until(const std::function<bool()> &done) {
  return process::wait_until(done, 20s, 100us);
}

long long now_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

process::Options run_in(const std::string &dir) {
  process::Options options;
  options.cwd = dir;
  return options;
}

void report(const char *what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-40s n=%zu min %.3f ms  median %.3f ms  max %.3f ms\n", what, ms.size(), ms.front(),
              ms[ms.size() / 2], ms.back());
}

// Everything strace saw after the watcher entered its first wait.
int idle(boardsim::Board &board, int seconds) {
  fs::path trace = fs::path(board.dir()) / "idle.trace";
  process::Process watcher(
      {VELMAR_STRACE, "-f", "-tt", "-o", trace.string(), "-e", "trace=all", LONGPRESSD_TEST_COPY},
      run_in(board.dir()));
  auto in_wait = [&] {
    for (const std::string &line : read_lines(trace))
      if (line.find(" poll(") != std::string::npos)
        return true;
    return false;
  };
  if (!wait_until(in_wait)) {
    std::fprintf(stderr, "the watcher never reached its wait\n");
    return -1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::vector<std::string> lines = read_lines(trace);
  // strace leaves its tracee running when it is killed: end the watcher.
  ::kill(static_cast<pid_t>(std::stol(lines.front())), SIGKILL);
  watcher.wait_exit();

  auto first_wait = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
    return line.find(" poll(") != std::string::npos;
  });
  std::printf("idle for %d s: %zu system calls before the first wait, then:\n", seconds,
              static_cast<size_t>(first_wait - lines.begin()));
  for (auto line = first_wait; line != lines.end(); ++line)
    std::printf("  %s\n", line->c_str());
  return static_cast<int>(lines.end() - first_wait) - 1;
}

int latency(boardsim::Board &board, int presses) {
  fs::path dir = board.dir();
  fs::copy_file(LONGPRESSD_PROBE, dir / "setup-standin", fs::copy_options::overwrite_existing);
  fs::path started = dir / "tool-started";

  std::vector<double> shell;
  std::string command = "cd '" + dir.string() + "' && ./setup-standin --enableOneTimeSetup";
  for (int i = 0; i < presses; ++i) {
    long long t0 = now_ns();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "the probe failed: %s\n", command.c_str());
      return -1;
    }
    shell.push_back(static_cast<double>(std::stoll(read_lines(started).back()) - t0) / 1e6);
  }
  fs::remove(started);

  process::Process watcher({LONGPRESSD_TEST_COPY}, run_in(board.dir()));
  std::vector<double> release;
  for (int i = 0; i < presses; ++i) {
    board.queue_event(EV_KEY, KEY_POWER, 1);
    if (!wait_until([&] { return board.queued_events() == 0; })) {
      std::fprintf(stderr, "the watcher never read the press\n");
      return -1;
    }
    std::this_thread::sleep_for(2200ms);
    long long t0 = now_ns();
    board.queue_event(EV_KEY, KEY_POWER, 0);
    if (!wait_until([&] { return read_lines(started).size() == static_cast<size_t>(i) + 1; })) {
      std::fprintf(stderr, "the tool did not start: %s\n", watcher.err().c_str());
      return -1;
    }
    release.push_back(static_cast<double>(std::stoll(read_lines(started).back()) - t0) / 1e6);
  }
  report("shell start of the tool (system())", shell);
  report("release record queued -> tool started", release);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  int presses = argc > 2 ? std::atoi(argv[2]) : 5;
  if (idle_seconds < 0 || presses < 1) {
    std::fprintf(stderr, "usage: longpressd_measurement [IDLE_SECONDS [PRESSES >= 1]]\n");
    return 2;
  }
  if (std::string_view(VELMAR_STRACE).empty()) {
    std::fprintf(stderr, "longpressd_measurement: strace is not installed\n");
    return 2;
  }
  boardsim::Board board;
  int calls = idle(board, idle_seconds);
  if (calls < 0)
    return 1;
  std::printf("=> %d system calls while idle\n\n", calls);
  return latency(board, presses) == 0 ? 0 : 1;
}
