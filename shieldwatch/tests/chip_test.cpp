// shieldwatch on the GPIO character device (-c): the chip and its lines
// named as libgpiod's tools name them, the reset pulse, presses and
// releases from the kernel's edge events, debounce, the faults that end it,
// the chip's going, and lines that are the process's alone. The installed program runs with
// the /dev/gpiochipN stand-in preloaded, and on the kernel's gpio-sim where
// the machine has it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "watcher_fixture.hpp"
#include <testsupport/gpiochip.hpp>
#include <testsupport/rows.hpp>
#include <testsupport/tools.hpp>
#include <testsupport/unitfile.hpp>

namespace shieldwatch_test {
namespace {

using testsupport::gpiochip::ChipModel;
using testsupport::gpiochip::Standin;
using Args = std::vector<std::string>;

const std::string kPressed = "Sketch Reset button pressed:\n";
const std::string kReleased = "Sketch Reset button released: Calling reset\n";

// The shield's chip is gpiochip1, labelled as the board's USB bridge; its
// lines 0 and 1 are the button and the reset, and line 2's name reads as a
// number. gpiochip0 has a line named "button" too, which a name on gpiochip1
// must not find. gpiochip4 and 5, two bridges of one kind, share a label.
// gpiochip6 is a CP2112 as the kernel's hid-cp2112 makes it, which
// refuses a debounce.
constexpr int kChip = 1;
constexpr uint32_t kButton = 0, kReset = 1;
const Args kLines{"-i", "button", "-o", "reset", "-s", "reset"};

std::vector<ChipModel> board_chips() {
  return {
      {"pinctrl", {"button", "", "", ""}},
      {"cp2112", {"button", "reset", "-5v", "", "", "", "", "led"}},
      {"noirq", {"a", "b"}, false},
      {"nodebounce", {"a", "b"}, true, EINVAL},
      {"cp2110", {"button", "reset"}},
      {"cp2110", {"button", "reset"}},
      {"cp2112_gpio", {"", "", "", "", "", "", "", ""}, true, EINVAL},
  };
}

class Chip : public Watcher {
 protected:
  void SetUp() override {
    standin = std::make_unique<Standin>(board_chips(), board.dir());
    write_file("reset", kRecordingScript);
  }
  // The stand-in is preloaded into the watcher alone, not into nsrun.
  std::vector<std::string> wrapper() const {
    std::vector<std::string> w{"/usr/bin/env"};
    for (const std::string &e : standin->env())
      w.push_back(e);
    return w;
  }
  testsupport::process::Options options() const {
    testsupport::process::Options o;
    // Before the board's, whose fresh /tmp hides the placeholders' directory.
    o.mounts = standin->mounts();
    for (const testsupport::process::Mount &m : board.mounts())
      o.mounts.push_back(m);
    return o;
  }
  testsupport::process::Result run_chip(const Args &args) {
    std::vector<std::string> argv = wrapper();
    argv.push_back(SHIELDWATCH_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::process::Options o = options();
    o.cwd = board.dir();
    return testsupport::process::run(argv, o);
  }
  // Starts the watcher and waits until it waits for the button's events,
  // the idle level taken.
  void start_chip(const Args &args, int idle = 0) {
    standin->set_input(kChip, kButton, idle);
    start(args, options(), wrapper());
    ASSERT_TRUE(wait_waiting()) << proc->out() << proc->err();
  }
  bool wait_waiting() {
    const std::string syscall = "/proc/" + std::to_string(proc->pid()) + "/syscall";
    // The numbers of poll(2) and read(2), in the program's build as in this
    // one: a watcher that waits in a read is found waiting too, so that a
    // test shows what that wait does (IdleInItsPoll... refuses it).
#if defined(__i386__)
    const std::vector<std::string> waits{"168 ", "3 "};
#else
    const std::vector<std::string> waits{"7 ", "0 "};
#endif
    return wait_until([&] {
      const std::string call = read_file(syscall);
      return standin->holder(kChip, kButton) == "shieldwatch" &&
             std::any_of(waits.begin(), waits.end(),
                         [&](const std::string &wait) { return call.starts_with(wait); });
    });
  }
  // Sets the button's level and waits until the watcher is back in its wait.
  void edge(int level) {
    standin->set_input(kChip, kButton, level);
    ASSERT_TRUE(wait_no_children());
    ASSERT_TRUE(wait_waiting());
  }

  std::unique_ptr<Standin> standin;
};

class ChipIdle : public Chip, public ::testing::WithParamInterface<int> {};

// The reset is driven low, then high and kept; the button's edges are
// presses and releases as in the sysfs mode, the script run once per
// release and never at a press.
TEST_P(ChipIdle, PulsesThenRunsTheScriptOncePerRelease) {
  const int idle = GetParam();
  Args args{"-v", "-c", "cp2112"};
  args.insert(args.end(), kLines.begin(), kLines.end());
  start_chip(args, idle);
  EXPECT_EQ(standin->outputs(kChip, kReset), (std::vector<int>{0, 1}));
  EXPECT_EQ(standin->holder(kChip, kReset), "shieldwatch");
  for (size_t round = 1; round <= 2; ++round) {
    edge(!idle);
    ASSERT_TRUE(proc->wait_out(kPressed));
    EXPECT_EQ(record().size(), round - 1);
    edge(idle);
    ASSERT_TRUE(wait_runs(round)) << proc->out() << proc->err();
  }
  EXPECT_EQ(record(), (std::vector<std::string>{"reset 0", "reset 0"}));
  EXPECT_EQ(proc->out(), kPressed + kReleased + kPressed + kReleased);
  EXPECT_EQ(proc->err(), "");
  EXPECT_EQ(standin->outputs(kChip, kReset), (std::vector<int>{0, 1}));
  terminate();
  // The lines were the process's: free again once it has gone.
  EXPECT_TRUE(wait_until([&] {
    return standin->holder(kChip, kButton).empty() && standin->holder(kChip, kReset).empty();
  }));
}

INSTANTIATE_TEST_SUITE_P(Levels, ChipIdle, ::testing::Values(0, 1));

struct NameCase {
  const char *name;
  Args args;
};

void PrintTo(const NameCase &c, std::ostream *os) {
  *os << c.name;
}

class ChipNames : public Chip, public ::testing::WithParamInterface<NameCase> {};

// The chip by path, number, device name or label; lines by offset or name.
TEST_P(ChipNames, FindTheShieldsLines) {
  start_chip(GetParam().args);
  EXPECT_EQ(standin->outputs(kChip, kReset), (std::vector<int>{0, 1}));
  EXPECT_EQ(standin->holder(0, 0), "");
  edge(1);
  edge(0);
  ASSERT_TRUE(wait_runs(1));
  terminate();
}

INSTANTIATE_TEST_SUITE_P(
    Words, ChipNames,
    ::testing::Values(NameCase{"Path", {"-c", "/dev/gpiochip1", "-i", "0", "-o", "1", "-s", "reset"}},
                      NameCase{"Number", {"-c", "1", "-i", "0", "-o", "reset", "-s", "reset"}},
                      NameCase{"DeviceName", {"-c", "gpiochip1", "-i", "button", "-o", "1", "-s", "reset"}},
                      NameCase{"Label", {"-c", "cp2112", "-i", "button", "-o", "reset", "-s", "reset"}}),
    testsupport::rows::Named());

struct FaultCase {
  const char *name;
  Args args;
  std::string err;
};

void PrintTo(const FaultCase &c, std::ostream *os) {
  *os << c.name;
}

class ChipFault : public Chip, public ::testing::WithParamInterface<FaultCase> {};

// Each fault ends the watcher with status 1 and a message that names the
// chip, the line and the reason; the script never runs, and no line is
// left held.
TEST_P(ChipFault, EndsWithItsMessage) {
  standin->hold(kChip, 7, "interrupt");
  const FaultCase &c = GetParam();
  const testsupport::process::Result r = run_chip(c.args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(record().size(), 0u);
  // The model sees the program's descriptors close a moment after its end.
  EXPECT_TRUE(wait_until([&] {
    for (int chip : {1, 2, 3, 4, 5})
      for (uint32_t line : {0u, 1u})
        if (!standin->holder(chip, line).empty())
          return false;
    return true;
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ChipFault,
    ::testing::Values(
        FaultCase{"NoSuchChipNumber", {"-c", "7", "-i", "0", "-o", "1", "-s", "reset"},
                  "No GPIO chip 7: no such device, device name or chip label\n"},
        FaultCase{"NoSuchLabel", {"-c", "cp2111", "-i", "0", "-o", "1", "-s", "reset"},
                  "No GPIO chip cp2111: no such device, device name or chip label\n"},
        // A label is compared whole: this one begins cp2112's.
        FaultCase{"PrefixOfALabel", {"-c", "cp211", "-i", "0", "-o", "1", "-s", "reset"},
                  "No GPIO chip cp211: no such device, device name or chip label\n"},
        // Neither is taken on a guess.
        FaultCase{"LabelOfTwoChips", {"-c", "cp2110", "-i", "0", "-o", "1", "-s", "reset"},
                  "More than one GPIO chip is labelled cp2110; the chips present:\n"
                  "  gpiochip0 [pinctrl] (4 lines)\n"
                  "  gpiochip1 [cp2112] (8 lines)\n"
                  "  gpiochip2 [noirq] (2 lines)\n"
                  "  gpiochip3 [nodebounce] (2 lines)\n"
                  "  gpiochip4 [cp2110] (2 lines)\n"
                  "  gpiochip5 [cp2110] (2 lines)\n"
                  "  gpiochip6 [cp2112_gpio] (8 lines)\n"},
        FaultCase{"NoChipAtAll", {"-c", "/dev/null", "-i", "0", "-o", "1", "-s", "reset"},
                  "/dev/null is no GPIO chip: Inappropriate ioctl for device\n"},
        FaultCase{"NoSuchLineName", {"-c", "cp2112", "-i", "buton", "-o", "1", "-s", "reset"},
                  "gpiochip1 [cp2112]: no line buton: neither an offset nor a line name\n"},
        FaultCase{"NumberWithText", {"-c", "cp2112", "-i", "0", "-o", "1x", "-s", "reset"},
                  "gpiochip1 [cp2112]: no line 1x: neither an offset nor a line name\n"},
        // Offsets are digits alone: the sysfs mode's negative numbers are names.
        FaultCase{"NegativeNumber", {"-c", "cp2112", "-i", "-1", "-o", "1", "-s", "reset"},
                  "gpiochip1 [cp2112]: no line -1: neither an offset nor a line name\n"},
        FaultCase{"OffsetBeyondTheChip", {"-c", "cp2112", "-i", "8", "-o", "1", "-s", "reset"},
                  "gpiochip1 [cp2112]: no line 8: the chip has 8 lines\n"},
        FaultCase{"LineHeld", {"-c", "cp2112", "-i", "led", "-o", "1", "-s", "reset"},
                  "gpiochip1 [cp2112] line 7: cannot request it for both edges: Device or "
                  "resource busy (held by \"interrupt\")\n"},
        FaultCase{"SameLineByOffset", {"-c", "gpiochip1", "-i", "1", "-o", "1", "-s", "reset"},
                  "gpiochip1 [cp2112] line 1: the input (-i 1) and the output (-o 1) are the "
                  "same line\n"},
        FaultCase{"SameLineByOffsetAndName", {"-c", "cp2112", "-i", "1", "-o", "reset", "-s", "reset"},
                  "gpiochip1 [cp2112] line 1: the input (-i 1) and the output (-o reset) are the "
                  "same line\n"},
        FaultCase{"NoEdgeDetection", {"-c", "noirq", "-i", "0", "-o", "1", "-s", "reset"},
                  "gpiochip2 [noirq] line 0: cannot request it for both edges: No such device "
                  "or address (the chip cannot detect its edges)\n"},
        FaultCase{"NoEdgeDetectionAndSoNoDebounce",
                  {"-c", "noirq", "-d", "20", "-i", "0", "-o", "1", "-s", "reset"},
                  "gpiochip2 [noirq] line 0: cannot request it for both edges: No such device "
                  "or address (the chip cannot detect its edges)\n"},
        FaultCase{"NoDebounce", {"-c", "nodebounce", "-d", "20", "-i", "0", "-o", "1", "-s", "reset"},
                  "gpiochip3 [nodebounce] line 0: the chip cannot debounce it (20 ms): Invalid "
                  "argument\n"}),
    testsupport::rows::Named());

struct CommandCase {
  const char *name;
  Args args;
  std::string out;
};

void PrintTo(const CommandCase &c, std::ostream *os) {
  *os << c.name;
}

class ChipCommandLine : public Chip, public ::testing::WithParamInterface<CommandCase> {};

// A line not given, and a debounce where it cannot work or as a wrong
// number of milliseconds, are refused before any line is touched.
TEST_P(ChipCommandLine, RefusedBeforeAnyLineIsTouched) {
  const CommandCase &c = GetParam();
  const testsupport::process::Result r = run_chip(c.args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(standin->outputs(kChip, kReset), std::vector<int>{});
  EXPECT_FALSE(board.exported(6));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ChipCommandLine,
    ::testing::Values(
        CommandCase{"NoInput", {"-c", "cp2112", "-o", "reset", "-s", "reset"},
                    "Shield reset input line not specified\n"},
        // As a unit passes an unset line.
        CommandCase{"EmptyInput", {"-c", "cp2112", "-i", "", "-o", "reset", "-s", "reset"},
                    "Shield reset input line not specified\n"},
        CommandCase{"EmptyOutput", {"-c", "cp2112", "-i", "button", "-o", "", "-s", "reset"},
                    "Shield reset output line not specified\n"},
        CommandCase{"LinesBeforeTheScript", {"-c", "cp2112", "-i", "button"},
                    "Shield reset output line not specified\n"}),
    testsupport::rows::Named());

INSTANTIATE_TEST_SUITE_P(
    Debounce, ChipCommandLine,
    ::testing::Values(
        CommandCase{"InSysfsMode", {"-d", "20", "-i", "5", "-o", "6", "-s", "reset"},
                    "Debounce (-d) needs the GPIO character device (-c): sysfs GPIO cannot "
                    "debounce\n"},
        CommandCase{"WithAnEmptyChip", {"-c", "", "-d", "20", "-i", "5", "-o", "6", "-s", "reset"},
                    "Debounce (-d) needs the GPIO character device (-c): sysfs GPIO cannot "
                    "debounce\n"},
        CommandCase{"NotANumber", {"-c", "cp2112", "-d", "20ms", "-i", "0", "-o", "1", "-s", "reset"},
                    "Debounce time invalid (20ms): milliseconds from 0 to 4294967\n"},
        CommandCase{"Negative", {"-c", "cp2112", "-d", "-1", "-i", "0", "-o", "1", "-s", "reset"},
                    "Debounce time invalid (-1): milliseconds from 0 to 4294967\n"},
        // Digits alone: strtoul's leading blanks and sign are no part of a number here.
        CommandCase{"LeadingBlank", {"-c", "cp2112", "-d", " 20", "-i", "0", "-o", "1", "-s", "reset"},
                    "Debounce time invalid ( 20): milliseconds from 0 to 4294967\n"},
        CommandCase{"PlusSign", {"-c", "cp2112", "-d", "+20", "-i", "0", "-o", "1", "-s", "reset"},
                    "Debounce time invalid (+20): milliseconds from 0 to 4294967\n"},
        CommandCase{"BeyondTheKernels", {"-c", "cp2112", "-d", "4294968", "-i", "0", "-o", "1", "-s", "reset"},
                    "Debounce time invalid (4294968): milliseconds from 0 to 4294967\n"}),
    testsupport::rows::Named());

// A line name is a word, whatever it reads as a number.
TEST_F(Chip, LineNameThatReadsAsANumber) {
  start_chip({"-v", "-c", "cp2112", "-i", "button", "-o", "-5v", "-s", "reset"});
  EXPECT_EQ(standin->outputs(kChip, 2), (std::vector<int>{0, 1}));
  EXPECT_EQ(standin->outputs(kChip, kReset), std::vector<int>{});
  edge(1);
  edge(0);
  ASSERT_TRUE(wait_runs(1));
  EXPECT_EQ(proc->out(), kPressed + kReleased);
  terminate();
}

// The longest debounce that the help names is the kernel's longest: its
// microseconds fill 32 bits (one past it is refused, ChipCommandLine).
TEST_F(Chip, LongestDebounce) {
  Args args{"-c", "cp2112", "-d", "4294967"};
  args.insert(args.end(), kLines.begin(), kLines.end());
  start_chip(args);
  EXPECT_EQ(standin->debounce_us(kChip, kButton), 4294967000u);
  terminate();
}

// An empty chip and an empty debounce, as a unit passes unset settings,
// are the sysfs mode: its commands, not the chip's lines.
TEST_F(Chip, EmptyChipIsTheSysfsMode) {
  start({"-vv", "-c", "", "-d", "", "-i", "5", "-o", "6", "-s", "reset"}, options(), wrapper());
  ASSERT_TRUE(wait_ready(5)) << proc->out() << proc->err();
  EXPECT_TRUE(proc->out().starts_with("Exec:echo  6  > /sys/class/gpio/export \n")) << proc->out();
  EXPECT_EQ(standin->outputs(kChip, kReset), std::vector<int>{});
  terminate();
}

// A second watcher of the same lines is refused while the first holds them.
TEST_F(Chip, LinesBusyForAnotherWatcher) {
  Args args{"-c", "cp2112"};
  args.insert(args.end(), kLines.begin(), kLines.end());
  start_chip(args);
  const testsupport::process::Result second = run_chip(args);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err,
            "gpiochip1 [cp2112] line 1: cannot request it as an output: Device or resource busy "
            "(held by \"shieldwatch\")\n");
  // The first one still watches.
  edge(1);
  edge(0);
  ASSERT_TRUE(wait_runs(1));
  terminate();
}

// Debounced by the kernel: a burst of bounces is one press, and one release.
TEST_F(Chip, DebouncedBurstIsOnePressAndOneRelease) {
  Args args{"-v", "-c", "cp2112", "-d", "30"};
  args.insert(args.end(), kLines.begin(), kLines.end());
  start_chip(args);
  EXPECT_EQ(standin->debounce_us(kChip, kButton), 30000u);
  for (int level : {1, 0, 1, 0, 1})
    standin->set_input(kChip, kButton, level);
  ASSERT_TRUE(proc->wait_out(kPressed));
  for (int level : {0, 1, 0, 1, 0})
    standin->set_input(kChip, kButton, level);
  ASSERT_TRUE(wait_runs(1));
  ASSERT_TRUE(wait_no_children());
  ASSERT_TRUE(wait_waiting());
  EXPECT_EQ(proc->out(), kPressed + kReleased);
  EXPECT_EQ(record().size(), 1u);
  terminate();
}

// A read that returns no whole record is reported as a failed wait, and
// the watcher reads on.
TEST_F(Chip, ShortRecordIsAFailedWait) {
  Args args{"-v", "-c", "cp2112"};
  args.insert(args.end(), kLines.begin(), kLines.end());
  start_chip(args);
  ASSERT_TRUE(standin->write_short_record(kChip, kButton, 20));
  ASSERT_TRUE(proc->wait_err("critical fault during select errno=5"));
  edge(1);
  edge(0);
  ASSERT_TRUE(wait_runs(1));
  EXPECT_EQ(proc->out(), kPressed + kReleased);
  EXPECT_EQ(proc->err(), "critical fault during select errno=5");
  terminate();
}

// Three reads that return no whole record, one after the other: each is
// reported, and the watcher sleeps before it reads again, as after the
// sysfs mode's failed wait. Then edges are read as ever, with no sleep.
TEST_F(Chip, FailedReadsArePaced) {
  VELMAR_NEEDS_STRACE();
  // strace runs in the watcher's namespace; the stand-in is preloaded into
  // the watcher alone (strace's own preload would drop it from the child).
  std::vector<std::string> tracer{VELMAR_STRACE, "-ttt", "-o", "reads.trace", "-e",
                                  std::string("trace=read,") + kSleepCalls};
  for (const std::string &e : standin->env())
    tracer.insert(tracer.end(), {"-E", e});
  Args args{"-v", "-c", "cp2112"};
  args.insert(args.end(), kLines.begin(), kLines.end());
  start(args, options(), tracer);
  ASSERT_TRUE(wait_until([&] { return standin->holder(kChip, kButton) == "shieldwatch"; }))
      << proc->out() << proc->err();
  constexpr size_t kShort = 20;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(standin->write_short_record(kChip, kButton, kShort));
  const std::string report = "critical fault during select errno=5";
  ASSERT_TRUE(proc->wait_err(report + report + report)) << proc->err();
  standin->set_input(kChip, kButton, 1);
  ASSERT_TRUE(proc->wait_out(kPressed)) << proc->out();
  standin->set_input(kChip, kButton, 0);
  ASSERT_TRUE(wait_runs(1)) << proc->out() << proc->err();
  EXPECT_EQ(proc->err(), report + report + report);
  ASSERT_NO_FATAL_FAILURE(end_traced_watcher());

  // The short reads and the sleeps, in order; the edges' reads are whole.
  const std::string short_read = ") = " + std::to_string(kShort);
  std::vector<std::string> calls;
  for (const std::string &line : read_lines(at("reads.trace")))
    if (line.ends_with(short_read) || line.find("nanosleep(") != std::string::npos)
      calls.push_back(line);
  ASSERT_EQ(calls.size(), 6u) << read_file(at("reads.trace"));
  for (size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(calls[i].find("nanosleep(") != std::string::npos, i % 2 == 1) << calls[i];
  // The pause is 100 ms: the failed reads lie at least 80 ms apart, however
  // slowly the machine runs.
  for (size_t i = 2; i < calls.size(); i += 2)
    EXPECT_GE(std::stod(calls[i]) - std::stod(calls[i - 2]), 0.080)
        << calls[i - 2] << "\n" << calls[i];
}

// Level 2: the lines as requested, the idle level, then per edge the
// kernel's event with its stamp, and the level as a character code.
TEST_F(Chip, LevelTwoTracesEveryEvent) {
  Args args{"-vv", "-c", "gpiochip1"};
  args.insert(args.end(), kLines.begin(), kLines.end());
  start_chip(args, 1);
  edge(0);
  edge(1);
  ASSERT_TRUE(wait_runs(1));
  const std::regex expected(
      "Output line:/dev/gpiochip1 line 1 driven 0, then 1\n"
      "Edge line:/dev/gpiochip1 line 0, debounce 0 ms\n"
      "Gpio val:49\n"
      "Edge event received : falling at [0-9]+ ns seqno 1\n"
      "Gpio val:48\n"
      "Sketch Reset button pressed:\n"
      "Edge event received : rising at [0-9]+ ns seqno 2\n"
      "Gpio val:49\n"
      "Sketch Reset button released: Calling reset\n");
  EXPECT_TRUE(std::regex_match(proc->out(), expected)) << proc->out();
  terminate();
}

// Between edges the watcher waits in poll, never in a read, and wakes
// only at the wait's bound; the script it runs inherits neither the chip
// nor the line requests.
TEST_F(Chip, IdleInItsPollAndNothingLeaksToTheScript) {
  write_file("reset", "#!/bin/sh\nls -l /proc/$$/fd/ >> record\n");
  Args args{"-c", "cp2112"};
  args.insert(args.end(), kLines.begin(), kLines.end());
  start_chip(args);
  edge(1);
  edge(0);
  ASSERT_TRUE(wait_until([&] { return read_file(at("record")).find("->") != std::string::npos; }));
  const std::string fds = read_file(at("record"));
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("gpio"), std::string::npos) << fds;

  VELMAR_NEEDS_STRACE();
  const std::vector<std::string> calls =
      testsupport::process::calls_within(VELMAR_STRACE, proc->pid(), 3s);
  // The stand-in's own calls to its model (sendto, recvmsg) pass unseen.
  size_t polls = 0;
  for (const std::string &call : calls) {
    EXPECT_FALSE(call.starts_with("read(")) << call;
    if (call.starts_with("poll(")) {
      ++polls;
      EXPECT_NE(call.find("], 1, 500"), std::string::npos) << call;
    }
  }
  // Half a second each: a wait that does not sleep would be thousands.
  EXPECT_GE(polls, 3u) << ::testing::PrintToString(calls);
  EXPECT_LE(polls, 8u) << ::testing::PrintToString(calls);
  terminate();
}

// The manual's drop-in for an instance on a chip: the literal block that
// sets SHIELD_RESET_CHIP.
std::string manual_chip_dropin() {
  std::istringstream page(read_file(SHIELDWATCH_MANUAL));
  std::string block;
  bool literal = false;
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with(".Bd -literal")) {
      literal = true;
      block.clear();
    } else if (line == ".Ed") {
      literal = false;
      if (block.find("SHIELD_RESET_CHIP=") != std::string::npos)
        return block;
    } else if (literal) {
      block += line + "\n";
    }
  }
  return "";
}

// The manual's CP2112 example as copied: its drop-in on the installed
// chip unit, the command line systemd makes of them (each ${NAME} one
// word), run on a chip that is what hid-cp2112 makes, which refuses any
// debounce. It must watch the button, not end with a refusal.
TEST_F(Chip, TheManualsBridgeExampleWorksAsCopied) {
  const std::string dropin = manual_chip_dropin();
  ASSERT_TRUE(dropin.starts_with("[Service]\n")) << dropin;
  const std::string unit = read_file(SHIELDWATCH_CHIP_UNIT) + "\n" + dropin;
  const std::vector<std::string> exec = testsupport::unitfile::values(unit, "Service", "ExecStart");
  ASSERT_EQ(exec.size(), 1u);
  Args args = testsupport::unitfile::command(exec[0]);
  ASSERT_FALSE(args.empty());
  args.erase(args.begin());  // the program, which the fixture runs as installed
  for (std::string &word : args)
    if (word.starts_with("${") && word.ends_with("}"))
      word = testsupport::unitfile::environment(unit, word.substr(2, word.size() - 3)).value_or("");
  // The script as the fixture has it.
  const auto script = std::find(args.begin(), args.end(), "-s");
  ASSERT_NE(script, args.end());
  ASSERT_NE(script + 1, args.end());
  EXPECT_EQ(script[1], "/etc/shieldwatch/shield0-reset");
  script[1] = "reset";
  const Args chip{"-c", "cp2112_gpio"};
  ASSERT_NE(std::search(args.begin(), args.end(), chip.begin(), chip.end()), args.end())
      << ::testing::PrintToString(args);

  constexpr int kBridge = 6;
  constexpr uint32_t kInput = 1, kOutput = 0;  // as the example says
  start(args, options(), wrapper());
  wait_until([&] { return standin->holder(kBridge, kInput) == "shieldwatch" || !proc->running(); });
  ASSERT_EQ(standin->holder(kBridge, kInput), "shieldwatch") << proc->out() << proc->err();
  EXPECT_EQ(standin->outputs(kBridge, kOutput), (std::vector<int>{0, 1}));
  standin->set_input(kBridge, kInput, 1);
  ASSERT_TRUE(proc->wait_out(kPressed)) << proc->out() << proc->err();
  standin->set_input(kBridge, kInput, 0);
  ASSERT_TRUE(wait_runs(1)) << proc->out() << proc->err();
  EXPECT_EQ(proc->err(), "");
  terminate();
}

// The statuses that a unit's SuccessExitStatus= lists.
std::vector<std::string> success_statuses(const std::string &unit_path) {
  std::vector<std::string> statuses;
  for (const std::string &value :
       testsupport::unitfile::values(read_file(unit_path), "Service", "SuccessExitStatus")) {
    std::istringstream words(value);
    for (std::string word; words >> word;)
      statuses.push_back(word);
  }
  return statuses;
}

// The chip goes while the watcher holds its lines, as a USB bridge is
// unplugged: the removal does not wait for the watcher (on Linux 6.1 a read
// that waits would hold it for good), and the watcher, whose wait the
// removal does not wake, finds the chip gone at its next one, says so once
// and ends with a status that its units count as success, so that their
// stop by systemd and this end leave them inactive in either order.
TEST_F(Chip, UnpluggedWhileWatchedEndsTheWatcher) {
  Args args{"-v", "-c", "cp2112"};
  args.insert(args.end(), kLines.begin(), kLines.end());
  start_chip(args);
  edge(1);
  edge(0);
  ASSERT_TRUE(wait_runs(1));
  ASSERT_TRUE(standin->unplug(kChip, 3s))
      << "the chip's removal waited for the watcher's read of its events";
  ASSERT_TRUE(proc->wait_exit(5s)) << "the watcher outlived its chip: " << proc->err();
  EXPECT_EQ(proc->term_signal(), 0);
  EXPECT_EQ(proc->err(), "gpiochip1 [cp2112]: the chip has gone (unplugged or its driver unbound)\n");
  EXPECT_EQ(proc->out(), kPressed + kReleased);
  EXPECT_EQ(record().size(), 1u);
  const int status = proc->exit_status();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, 1);  // no fault
  for (const char *unit : {SHIELDWATCH_CHIP_UNIT, SHIELDWATCH_UNIT}) {
    const std::vector<std::string> success = success_statuses(unit);
    EXPECT_NE(std::find(success.begin(), success.end(), std::to_string(status)), success.end())
        << unit << " would count status " << status << " as a failure";
  }
}

}  // namespace
}  // namespace shieldwatch_test

namespace shieldwatch_test {
namespace {

// The kernel's own simulator, where the machine has it: a chip made in
// configfs, its input pulled from sysfs, the installed program on the
// real /dev/gpiochipN. The stand-in's model is checked against the kernel
// there.
class GpioSim : public Watcher {
 protected:
  static constexpr const char kConfig[] = "/sys/kernel/config/gpio-sim/velmar-shieldwatch";

  void SetUp() override {
    const testsupport::process::Result probe = testsupport::process::run({"/bin/sh", "-c", "modprobe gpio-sim"});
    if (probe.status != 0)
      GTEST_SKIP() << "no gpio-sim here (modprobe gpio-sim: " << probe.err << ")";
    if (access("/sys/kernel/config/gpio-sim", W_OK) != 0)
      GTEST_SKIP() << "no gpio-sim here: /sys/kernel/config/gpio-sim is missing";
    const std::string bank = std::string(kConfig) + "/bank0";
    ASSERT_EQ(mkdir(kConfig, 0755), 0) << kConfig << ": " << strerror(errno);
    made_ = true;
    ASSERT_EQ(mkdir(bank.c_str(), 0755), 0);
    ASSERT_TRUE(put(bank + "/num_lines", "2"));
    ASSERT_TRUE(put(bank + "/label", "velmar-sim"));
    ASSERT_TRUE(put(std::string(kConfig) + "/live", "1"));
    const std::string dev = trimmed(read_file(std::string(kConfig) + "/dev_name"));
    const std::string chip = trimmed(read_file(bank + "/chip_name"));
    ASSERT_FALSE(dev.empty() || chip.empty());
    lines_ = "/sys/devices/platform/" + dev + "/" + chip;
    write_file("reset", kRecordingScript);
  }
  void TearDown() override {
    if (!made_)
      return;
    put(std::string(kConfig) + "/live", "0");
    rmdir((std::string(kConfig) + "/bank0").c_str());
    rmdir(kConfig);
  }
  static bool put(const std::string &path, const std::string &text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
  }
  static std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
      s.pop_back();
    return s;
  }
  bool pull(int line, int level) {
    return put(lines_ + "/sim_gpio" + std::to_string(line) + "/pull", level ? "pull-up" : "pull-down");
  }
  std::string value(int line) const {
    return trimmed(read_file(lines_ + "/sim_gpio" + std::to_string(line) + "/value"));
  }

  bool made_ = false;
  std::string lines_;
};

TEST_F(GpioSim, PulsesThenRunsTheScriptOncePerRelease) {
  ASSERT_TRUE(pull(0, 0));
  start({"-vv", "-c", "velmar-sim", "-i", "0", "-o", "1", "-s", "reset"});
  ASSERT_TRUE(proc->wait_out("Gpio val:48\n")) << proc->out() << proc->err();
  EXPECT_EQ(value(1), "1");
  const testsupport::process::Result second = run({"-c", "velmar-sim", "-i", "0", "-o", "1", "-s", "reset"});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("Device or resource busy (held by \"shieldwatch\")"), std::string::npos)
      << second.err;
  ASSERT_TRUE(pull(0, 1));
  ASSERT_TRUE(proc->wait_out("Sketch Reset button pressed:\n"));
  EXPECT_EQ(record().size(), 0u);
  ASSERT_TRUE(pull(0, 0));
  ASSERT_TRUE(wait_runs(1)) << proc->out() << proc->err();
  EXPECT_EQ(proc->err(), "");
  terminate();
}

}  // namespace
}  // namespace shieldwatch_test
