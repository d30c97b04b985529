// shieldwatch's command line and line preparation: the checks that refuse
// to start, the options that reach the loop, and the seven commands as the
// simulated board sees them.
#include <ostream>
#include <string>
#include <vector>

#include "watcher_fixture.hpp"
#include <testsupport/rows.hpp>

using namespace testsupport;

namespace shieldwatch_test {
namespace {

using Args = std::vector<std::string>;

const std::string kInputMissing = "Shield reset input GPIO invalid or not specified (-1)\n";
const std::string kOutputMissing = "Shield reset output GPIO invalid or not specified (-1)\n";
const std::string kScriptMissing = "Reset script path not specified\n";

struct Refused {
  const char *name;
  Args args;
  std::string out;
};

void PrintTo(const Refused &c, std::ostream *os) {
  *os << c.name;
}

class Refusal : public Watcher, public ::testing::WithParamInterface<Refused> {};

// Each case fails one check: its message alone on stdout, status 1, nothing
// on stderr (getopt stays silent), and no command has touched the board.
TEST_P(Refusal, PrintsTheFirstFailedCheckAndRunsNothing) {
  write_file("reset", kRecordingScript);
  write_file("noexec", kRecordingScript, 0644);
  const process::Result r = run(GetParam().args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, "");
  for (int gpio : {0, 3, 4, 5})
    EXPECT_FALSE(board.exported(gpio)) << "gpio " << gpio;
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Refusal,
    ::testing::Values(
        Refused{"NoArguments", {}, kInputMissing},
        Refused{"OnlyInput", {"-i", "3"}, kOutputMissing},
        Refused{"NegativeInput",
                {"-i", "-3", "-o", "4", "-s", "reset"},
                "Shield reset input GPIO invalid or not specified (-3)\n"},
        Refused{"NegativeOutput",
                {"-i", "3", "-o", "-7", "-s", "reset"},
                "Shield reset output GPIO invalid or not specified (-7)\n"},
        Refused{"BlankAndSignBeforeDigits",
                {"-i", " \t-12x", "-o", "4"},
                "Shield reset input GPIO invalid or not specified (-12)\n"},
        Refused{"NoScript", {"-i", "3", "-o", "4"}, kScriptMissing},
        Refused{"ScriptMissing",
                {"-i", "3", "-o", "4", "-s", "missing"},
                "Invalid reset script path specified: No such file or directory\n"},
        Refused{"ScriptNotExecutable",
                {"-i", "3", "-o", "4", "-s", "noexec"},
                "Invalid reset script path specified: Permission denied\n"},
        // Words without digits are line 0, which passes.
        Refused{"NonNumericWords",
                {"-i", "abc", "-o", "x9", "-s", "missing"},
                "Invalid reset script path specified: No such file or directory\n"},
        // Held at int's bounds on every machine, never wrapped: the input
        // passes as 2147483647, the output shows the lowest int.
        Refused{"NumbersBeyondIntHeldAtTheBounds",
                {"-i", "4294967295", "-o", "-99999999999"},
                "Shield reset output GPIO invalid or not specified (-2147483648)\n"},
        Refused{"LastInputCounts",
                {"-i", "3", "-i", "-5", "-o", "4"},
                "Shield reset input GPIO invalid or not specified (-5)\n"},
        Refused{"LastScriptCounts",
                {"-s", "reset", "-i", "3", "-o", "4", "-s", "missing"},
                "Invalid reset script path specified: No such file or directory\n"},
        Refused{"OutputLastWithoutArgument", {"-i", "3", "-o"}, kOutputMissing},
        // A trailing -o without its word keeps the earlier number.
        Refused{"OutputRepeatedWithoutArgument", {"-i", "3", "-o", "4", "-o"}, kScriptMissing},
        Refused{"ScriptLastWithoutArgument", {"-i3", "-o4", "-s"}, kScriptMissing},
        Refused{"UnknownLettersSkipped",
                {"-x", "-i", "3", "-q", "-o", "-9", "-Z"},
                "Shield reset output GPIO invalid or not specified (-9)\n"},
        Refused{"GroupedWithAttachedArgument",
                {"-vvi3", "-o", "-2"},
                "Shield reset output GPIO invalid or not specified (-2)\n"},
        Refused{"NonOptionWordFirst", {"word", "-i", "3", "-o", "4", "-s", "reset"}, kInputMissing},
        // POSIX order: no reordering brings -i forward from behind the word.
        Refused{
            "NonOptionWordBetween", {"-o", "4", "word", "-i", "3", "-s", "reset"}, kInputMissing},
        Refused{"DoubleHyphenEndsOptions", {"--", "-i", "3"}, kInputMissing},
        // -i takes "-o" as its number (0); -o is then never seen.
        Refused{"InputSwallowsNextOption", {"-i", "-o", "4"}, kOutputMissing},
        // Only a first word asks for help; elsewhere it is skipped as ever.
        Refused{"HelpNotFirst", {"-v", "--help"}, kInputMissing}),
    rows::Named());

// The summary of both modes, and nothing else done.
TEST_F(Watcher, HelpAsTheFirstWordPrintsTheSummary) {
  const process::Result r = run({"--help", "-i", "3", "-o", "4", "-s", "reset"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Usage: shieldwatch -i INPUT -o OUTPUT -s RESET_SCRIPT [-v [-v]]\n"
                                "       shieldwatch -c CHIP [-d MS] -i INPUT -o OUTPUT -s RESET_SCRIPT [-v [-v]]\n"))
      << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(board.exported(4));
}

struct Accepted {
  const char *name;
  Args args;
  int input, output;
  bool exec_lines;  // level 2 or more
};

void PrintTo(const Accepted &c, std::ostream *os) {
  *os << c.name;
}

class Acceptance : public Watcher, public ::testing::WithParamInterface<Accepted> {};

// The options that pass reach the loop with the lines prepared as the
// commands say: output exported, driven low then high; input exported as an
// input reporting both edges.
TEST_P(Acceptance, PreparesBothLinesAndWaits) {
  const Accepted &c = GetParam();
  write_file("reset", kRecordingScript);
  start(c.args);
  ASSERT_TRUE(wait_ready(c.input)) << proc->out() << proc->err();

  EXPECT_TRUE(board.exported(c.output));
  if (c.output != c.input) {
    EXPECT_EQ(board.direction(c.output), "out");
    EXPECT_EQ(board.level(c.output), 1);
  }
  // Driven low, then high, and nothing else.
  EXPECT_EQ(board.history(c.output), (std::vector<boardsim::LevelChange>{{true, 0}, {true, 1}}));

  EXPECT_TRUE(board.exported(c.input));
  EXPECT_EQ(board.direction(c.input), "in");
  EXPECT_EQ(board.edge(c.input), "both");

  const std::string &out = proc->out();
  size_t execs = 0;
  for (size_t at = out.find("Exec:"); at != std::string::npos; at = out.find("Exec:", at + 1))
    ++execs;
  EXPECT_EQ(execs, c.exec_lines ? 7u : 0u) << out;
  if (!c.exec_lines) {
    EXPECT_EQ(out, "");
  }
  terminate();
}

INSTANTIATE_TEST_SUITE_P(
    Options, Acceptance,
    ::testing::Values(
        Accepted{"Plain", {"-i", "5", "-o", "6", "-s", "reset"}, 5, 6, false},
        Accepted{"OneVerbose", {"-v", "-i", "5", "-o", "6", "-s", "reset"}, 5, 6, false},
        Accepted{"TwoVerboseGrouped", {"-vv", "-i", "5", "-o", "6", "-s", "reset"}, 5, 6, true},
        Accepted{"ThreeVerboseApart", {"-v", "-i5", "-v", "-o6", "-v", "-s./reset"}, 5, 6, true},
        Accepted{"LastNumberCounts",
                 {"-i", "1", "-o", "2", "-i", "5", "-o", "6", "-s", "reset"},
                 5,
                 6,
                 false},
        Accepted{"AtoiPrefixes", {"-i", " +7junk", "-o", "08", "-s", "reset"}, 7, 8, false},
        Accepted{"UnknownLetterBetween", {"-i", "5", "-k", "-o", "6", "-s", "reset"}, 5, 6, false},
        // "-v" becomes the number of -i (0) and does not count as a -v.
        Accepted{"InputSwallowsVerbose", {"-i", "-v", "-v", "-o", "6", "-s", "reset"}, 0, 6, false},
        Accepted{"WordsAfterANonOptionIgnored",
                 {"-i", "5", "-o", "6", "-s", "reset", "x", "-vv"},
                 5,
                 6,
                 false},
        // One line for both: the input commands come last.
        Accepted{"SameLineForBoth", {"-i", "4", "-o", "4", "-s", "reset"}, 4, 4, false}),
    rows::Named());

TEST_F(Watcher, LevelTwoAnnouncesEachCommandWithItsExactText) {
  write_file("reset", kRecordingScript);
  start({"-v", "-v", "-i", "5", "-o", "16", "-s", "reset"});
  ASSERT_TRUE(proc->wait_out("Gpio val:48\n")) << proc->out();
  EXPECT_EQ(proc->out(),
            "Exec:echo  16  > /sys/class/gpio/export \n"
            "Exec:echo out > /sys/class/gpio/gpio16/direction \n"
            "Exec:echo 0 > /sys/class/gpio/gpio16/value \n"
            "Exec:echo 1 > /sys/class/gpio/gpio16/value \n"
            "Exec:echo  5  > /sys/class/gpio/export \n"
            "Exec:echo in > /sys/class/gpio/gpio5/direction \n"
            "Exec:echo both > /sys/class/gpio/gpio5/edge \n"
            "Opening for select:/sys/class/gpio/gpio5/value\n"
            "Gpio val:48\n");
  EXPECT_EQ(proc->err(), "");
  terminate();
}

// Line 600 does not exist: its export fails, the remaining commands still
// run, and the value file's full path is reported.
TEST_F(Watcher, ValueFileThatCannotBeOpenedEndsWithStatusOne) {
  write_file("reset", kRecordingScript);
  const process::Result r = run({"-i", "600", "-o", "6", "-s", "reset"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string failed = "Failed to open:/sys/class/gpio/gpio600/value\n";
  ASSERT_GE(r.err.size(), failed.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - failed.size()), failed);
  EXPECT_EQ(board.direction(6), "out");
  EXPECT_EQ(board.level(6), 1);
}

// Standard output is line-buffered even into a pipe: each "Exec:" line comes
// before whatever its command writes, here the shell's complaint about the
// missing line directory.
TEST_F(Watcher, ExecLinesComeBeforeTheOutputOfTheirCommands) {
  write_file("reset", kRecordingScript);
  process::Options merged;
  merged.merge_stderr = true;
  start({"-vv", "-i", "600", "-o", "6", "-s", "reset"}, merged);
  ASSERT_TRUE(proc->wait_exit());
  EXPECT_EQ(proc->exit_status(), 1);
  const std::string &out = proc->out();
  const size_t exec = out.find("Exec:echo in > /sys/class/gpio/gpio600/direction \n");
  const size_t complaint = out.find("gpio600/direction:");
  const size_t next = out.find("Exec:echo both > /sys/class/gpio/gpio600/edge \n");
  ASSERT_NE(exec, std::string::npos) << out;
  ASSERT_NE(complaint, std::string::npos) << out;
  ASSERT_NE(next, std::string::npos) << out;
  EXPECT_LT(exec, complaint) << out;
  EXPECT_LT(complaint, next) << out;
  EXPECT_NE(out.find("Opening for select:/sys/class/gpio/gpio600/value\n"
                     "Failed to open:/sys/class/gpio/gpio600/value\n"),
            std::string::npos)
      << out;
}

// select() cannot watch descriptor 1024 or above. Started with every lower
// descriptor taken, the watcher refuses instead of overrunning its set.
TEST_F(Watcher, ValueDescriptorBeyondSelectLimitIsRefused) {
  write_file("reset", kRecordingScript);
  const std::string fill =
      "ulimit -n 2048 || exit 99; for fd in $(seq 3 1023); do eval \"exec $fd</dev/null\"; done; "
      "exec \"$0\" \"$@\"";
  const std::vector<std::string> argv{"/bin/bash", "-c", fill, SHIELDWATCH_PATH, "-i", "5",
                                      "-o",        "6",  "-s", "reset"};
  process::Options options;
  options.cwd = board.dir();
  options.mounts = board.mounts();
  const process::Result r = process::run(argv, options);
  if (r.status == 99)
    GTEST_SKIP() << "cannot raise the open file limit above 1024";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Descriptor 1024 of /sys/class/gpio/gpio5/value is beyond select's limit of "
            "1024\n");
}

}  // namespace
}  // namespace shieldwatch_test
