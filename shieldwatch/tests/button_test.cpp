// shieldwatch's button loop: press and release against the idle level taken
// at start, the reset script after each release, and what each verbosity
// level writes.
#include <fcntl.h>
#include <signal.h>

#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "watcher_fixture.hpp"
#include <testsupport/rows.hpp>
#include <testsupport/tools.hpp>

namespace shieldwatch_test {
namespace {

constexpr int kIn = 5, kOut = 6;
const std::string kPressed = "Sketch Reset button pressed:\n";
const std::string kReleased = "Sketch Reset button released: Calling reset\n";

class Button : public Watcher {
 protected:
  using Args = std::vector<std::string>;

  void start_at(int idle, const std::string &verbose) {
    write_file("reset", kRecordingScript);
    board.set_input(kIn, idle);
    Args args{"-i", std::to_string(kIn), "-o", std::to_string(kOut), "-s", "reset"};
    if (!verbose.empty())
      args.insert(args.begin(), verbose);
    start(args);
    ASSERT_TRUE(wait_ready(kIn)) << proc->out() << proc->err();
  }
  // Sets the line and waits until the watcher has read it back.
  void edge(int level) {
    // A child's reads count as the watcher's once it is reaped.
    ASSERT_TRUE(wait_no_children());
    const long long before = read_calls(proc->pid());
    ASSERT_GE(before, 0);
    board.set_input(kIn, level);
    ASSERT_TRUE(wait_read_since(before));
  }
  // Both levels before the watcher can look: it sees one edge, and the
  // second level.
  void edges_seen_as_one(int first, int second) {
    ASSERT_TRUE(wait_no_children());
    const long long before = read_calls(proc->pid());
    ASSERT_GE(before, 0);
    stop();
    board.set_input(kIn, first);
    board.set_input(kIn, second);
    resume();
    ASSERT_TRUE(wait_read_since(before));
  }
};

class IdleLevel : public Button, public ::testing::WithParamInterface<int> {};

// Idle 0 or 1: leaving it is the press, the next edge the release, which
// runs the script once with its path as its only argument word.
TEST_P(IdleLevel, PressThenReleaseRunsTheScriptOnce) {
  const int idle = GetParam();
  start_at(idle, "-v");
  for (size_t round = 1; round <= 2; ++round) {
    edge(!idle);
    EXPECT_EQ(record().size(), round - 1);
    edge(idle);
    ASSERT_TRUE(wait_runs(round)) << proc->out() << proc->err();
  }
  EXPECT_EQ(record(), (std::vector<std::string>{"reset 0", "reset 0"}));
  EXPECT_EQ(proc->out(), kPressed + kReleased + kPressed + kReleased);
  EXPECT_EQ(proc->err(), "");
  terminate();
}

INSTANTIATE_TEST_SUITE_P(Levels, IdleLevel, ::testing::Values(0, 1));

// An edge that reads the idle level again (a bounce settled before the
// read) is no press and writes nothing; the next real press still counts.
TEST_F(Button, BounceBackToIdleChangesNothing) {
  start_at(0, "-v");
  edges_seen_as_one(1, 0);
  EXPECT_EQ(proc->out(), "");
  edge(1);
  EXPECT_TRUE(proc->wait_out(kPressed));
  edge(0);
  ASSERT_TRUE(wait_runs(1));
  EXPECT_EQ(proc->out(), kPressed + kReleased);
  terminate();
}

// After a press any edge is the release, even one that reads the pressed
// level again.
TEST_F(Button, ReleaseWhateverTheLevelRead) {
  start_at(0, "-v");
  edge(1);
  ASSERT_TRUE(proc->wait_out(kPressed));
  edges_seen_as_one(0, 1);
  ASSERT_TRUE(wait_runs(1));
  EXPECT_TRUE(proc->wait_out(kReleased));
  // The state is idle again while the line still shows 1: reading 0 is no
  // press, reading 1 is.
  edge(0);
  edge(1);
  EXPECT_TRUE(proc->wait_out(kPressed + kReleased + kPressed));
  EXPECT_EQ(record().size(), 1u);
  terminate();
}

// The held level becomes the idle reference: letting go is the press, the
// next push the release.
TEST_F(Button, ButtonHeldAtStart) {
  start_at(1, "-v");
  edge(0);
  ASSERT_TRUE(proc->wait_out(kPressed));
  EXPECT_EQ(record().size(), 0u);
  edge(1);
  ASSERT_TRUE(wait_runs(1));
  EXPECT_EQ(proc->out(), kPressed + kReleased);
  terminate();
}

TEST_F(Button, LevelZeroWritesNothingAndStillRunsTheScript) {
  start_at(0, "");
  for (size_t round = 1; round <= 2; ++round) {
    edge(1);
    edge(0);
    ASSERT_TRUE(wait_runs(round));
  }
  EXPECT_EQ(proc->out(), "");
  EXPECT_EQ(proc->err(), "");
  terminate();
}

// Level 2: the idle sample, then per edge the wait's result, the interrupt
// line and the value read, as character codes, before the press or release.
TEST_F(Button, LevelTwoTracesEveryEdge) {
  start_at(1, "-vvv");
  ASSERT_TRUE(proc->wait_out("Gpio val:49\n"));
  const std::string prep = proc->out();
  ASSERT_GE(prep.size(), 12u);
  EXPECT_EQ(prep.substr(prep.size() - 12), "Gpio val:49\n");
  edge(0);
  ASSERT_TRUE(proc->wait_out(kPressed));
  edge(1);
  ASSERT_TRUE(wait_runs(1));
  ASSERT_TRUE(proc->wait_out(kReleased));
  EXPECT_EQ(proc->out().substr(prep.size()),
            "Select event received : returned:1\n"
            "Select event received : from GPIO interrupt pin\n"
            "Gpio val:48\n" +
                kPressed +
                "Select event received : returned:1\n"
                "Select event received : from GPIO interrupt pin\n"
                "Gpio val:49\n" +
                kReleased);
  terminate();
}

// Between edges the watcher sleeps in its wait with no time limit: for
// seconds it makes no system call and writes nothing.
TEST_F(Button, IdleWatcherMakesNoCallAndWritesNothing) {
  start_at(0, "-vv");
  VELMAR_NEEDS_STRACE();
  // The last line before the wait is out; then the watcher blocks in it.
  ASSERT_TRUE(proc->wait_out("Gpio val:48\n"));
  const std::string out = proc->out(), err = proc->err();
  const std::vector<std::string> calls =
      testsupport::process::calls_within(VELMAR_STRACE, proc->pid(), 3s);
  ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(calls);
  EXPECT_TRUE(calls[0].ends_with("<detached ...>")) << calls[0];
  EXPECT_EQ(proc->out(), out);
  EXPECT_EQ(proc->err(), err);
  terminate();
}

// The value file of the installed program's GPIO root, open for reading and
// writing and with no other flag: no creation, no non-blocking mode. The
// open file keeps its mode; the creation flag shows only in the call.
TEST_F(Button, ValueFileIsOpenReadWriteAlone) {
  VELMAR_NEEDS_STRACE();
  write_file("reset", kRecordingScript);
  start({"-i", std::to_string(kIn), "-o", std::to_string(kOut), "-s", "reset"}, {},
        {VELMAR_STRACE, "-o", "open.trace", "-e", "trace=open,openat"});
  // strace runs the watcher as its child.
  int watcher = 0;
  std::optional<testsupport::process::OpenFile> file;
  ASSERT_TRUE(wait_until([&] {
    const std::string pid = std::to_string(proc->pid());
    const std::string child = read_file("/proc/" + pid + "/task/" + pid + "/children");
    watcher = child.empty() ? 0 : std::stoi(child);
    for (const testsupport::process::OpenFile &f : testsupport::process::open_files(watcher))
      if (f.path.ends_with("/gpio5/value") && f.pos == 1)
        file = f;
    return file.has_value();
  }));
  // Seen from outside the namespace: from a chroot the path has a prefix.
  EXPECT_TRUE(file->path.ends_with("/sys/class/gpio/gpio5/value")) << file->path;
  // The kernel adds O_LARGEFILE by itself for 64-bit processes.
  constexpr int kLargeFile = 0100000;
  EXPECT_EQ(file->flags & ~kLargeFile, O_RDWR) << std::oct << file->flags;

  // Ending the watcher ends strace, which has then written the whole trace.
  ASSERT_EQ(::kill(watcher, SIGTERM), 0);
  ASSERT_TRUE(proc->wait_exit());
  std::vector<std::string> opens;
  for (const std::string &line : read_lines(at("open.trace")))
    if (line.find("/gpio5/value\"") != std::string::npos)
      opens.push_back(line.substr(line.find('(')));
  ASSERT_EQ(opens.size(), 1u) << read_file(at("open.trace"));
  EXPECT_TRUE(std::regex_match(
      opens[0], std::regex(R"(\(AT_FDCWD, "/sys/class/gpio/gpio5/value", O_RDWR(\|O_LARGEFILE)?\) = \d+)")))
      << opens[0];
}

struct FailedWaitCase {
  const char *name;
  const char *inject;  // what strace makes of the first three waits
  const char *result;  // the wait's result at level 2
  std::string report;  // on stderr, per failed wait
};

void PrintTo(const FailedWaitCase &c, std::ostream *os) {
  *os << c.name;
}

class FailedWait : public Watcher, public ::testing::WithParamInterface<FailedWaitCase> {};

// The wait's names on x86_64 and i386.
constexpr const char kWaitCalls[] = "?select,?_newselect,?pselect6,?pselect6_time64";

// Three waits that fail at once (strace's fault injection): each is
// reported, the report of an error has no line break, and the watcher
// sleeps before it waits again. The fourth wait works, and so do the
// button rules.
TEST_P(FailedWait, IsReportedPacedAndWaitedAgain) {
  VELMAR_NEEDS_STRACE();
  const FailedWaitCase &c = GetParam();
  write_file("reset", kRecordingScript);
  // Relative: strace runs in the watcher's namespace, whose /tmp is fresh.
  const std::string trace = "waits.trace";
  start({"-vv", "-i", std::to_string(kIn), "-o", std::to_string(kOut), "-s", "reset"}, {},
        {VELMAR_STRACE, "-ttt", "-o", trace, "-e",
         std::string("trace=") + kWaitCalls + "," + kSleepCalls,
         "-e", std::string("inject=") + kWaitCalls + ":" + c.inject + ":when=1..3"});
  const std::string reports = c.report + c.report + c.report;
  ASSERT_TRUE(proc->wait_err(reports)) << proc->err();
  const std::string returned = std::string("Select event received : returned:") + c.result + "\n";
  ASSERT_TRUE(proc->wait_out("Gpio val:48\n" + returned + returned + returned)) << proc->out();

  board.set_input(kIn, 1);
  ASSERT_TRUE(proc->wait_out(kPressed)) << proc->out();
  board.set_input(kIn, 0);
  ASSERT_TRUE(wait_runs(1)) << proc->out() << proc->err();
  EXPECT_NE(proc->out().find(returned + "Select event received : returned:1\n"), std::string::npos)
      << proc->out();
  EXPECT_EQ(proc->err(), reports);

  ASSERT_NO_FATAL_FAILURE(end_traced_watcher());
  std::vector<std::string> calls;
  for (const std::string &line : read_lines(at(trace)))
    if (line.find("select") != std::string::npos || line.find("nanosleep") != std::string::npos)
      calls.push_back(line);
  // Three failed waits, each followed by a sleep, then the two edges' waits
  // (and the one the signal ended, if the watcher got back to it), with no
  // sleep among them.
  ASSERT_GE(calls.size(), 8u) << read_file(at(trace));
  for (size_t i = 0; i < calls.size(); ++i) {
    const bool failed = i < 6 && i % 2 == 0, sleep = i < 6 && i % 2 == 1;
    EXPECT_EQ(calls[i].find("(INJECTED)") != std::string::npos, failed) << calls[i];
    EXPECT_EQ(calls[i].find("nanosleep(") != std::string::npos, sleep) << calls[i];
  }
  // The pause is 100 ms: the failed waits lie at least 80 ms apart, however
  // slowly the machine runs.
  for (size_t i = 2; i < 6; i += 2) {
    const double gap = std::stod(calls[i]) - std::stod(calls[i - 2]);
    EXPECT_GE(gap, 0.080) << calls[i - 2] << "\n" << calls[i];
  }
}

// Every message of level 2 fails here (standard output is /dev/full, so
// each write sets errno to ENOSPC), and one is written between the failed
// wait and its report: the report still gives the wait's own error.
TEST_F(Watcher, FailedWaitReportsItsOwnErrorNumber) {
  VELMAR_NEEDS_STRACE();
  write_file("reset", kRecordingScript);
  start({"-vv", "-i", std::to_string(kIn), "-o", std::to_string(kOut), "-s", "reset"}, {},
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", VELMAR_STRACE, "-o", "/dev/null", "-e",
         std::string("inject=") + kWaitCalls + ":error=EINTR:when=1..3"});
  const std::string report = "critical fault during select errno=4";
  ASSERT_TRUE(proc->wait_err(report + report + report)) << proc->err();
  EXPECT_EQ(proc->err(), report + report + report);
  ASSERT_NO_FATAL_FAILURE(end_traced_watcher());
}

INSTANTIATE_TEST_SUITE_P(Waits, FailedWait,
                         ::testing::Values(FailedWaitCase{"Error", "error=EINTR", "-1",
                                                          "critical fault during select errno=4"},
                                           FailedWaitCase{"NothingReady", "retval=0", "0",
                                                          "select timeout\n"}),
                         testsupport::rows::Named());

}  // namespace
}  // namespace shieldwatch_test
