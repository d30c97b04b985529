// shieldwatch's button loop: press and release against the idle level taken
// at start, the reset script after each release, and what each verbosity
// level writes.
#include <string>

#include "watcher_fixture.hpp"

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
    board.set_input(kIn, level);
    ASSERT_TRUE(wait_read_since(before));
  }
  // Both levels before the watcher can look: it sees one edge, and the
  // second level.
  void edges_seen_as_one(int first, int second) {
    ASSERT_TRUE(wait_no_children());
    const long long before = read_calls(proc->pid());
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

}  // namespace
}  // namespace shieldwatch_test
