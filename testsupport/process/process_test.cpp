// The process runner's promise: nothing that a test starts outlives the
// test, however the test ends. A probe test (leave_probe.cpp) starts a
// program that has a child of its own and fails; both must be gone.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <ostream>
#include <string>

#include <testsupport/process.hpp>
#include <testsupport/rows.hpp>

namespace {

namespace process = testsupport::process;
using namespace std::chrono_literals;

struct Ending {
  const char *name;
  const char *test;  // of LeaveProbe
  bool killed;       // SIGKILL from outside
};

void PrintTo(const Ending &e, std::ostream *os) {
  *os << e.name;
}

// Gone, or a zombie that nobody has reaped yet: either has ended.
bool ended(int pid) {
  const std::optional<process::ProcStat> stat = process::proc_stat(pid);
  return !stat || stat->state == 'Z';
}

class Leftovers : public ::testing::TestWithParam<Ending> {};

TEST_P(Leftovers, NoneOnceTheTestHasEnded) {
  const Ending &e = GetParam();
  process::Process probe({LEAVE_PROBE_PATH, std::string("--gtest_filter=LeaveProbe.") + e.test});
  // "started PROGRAM CHILD", once the program's child has shown itself.
  int program = 0, child = 0;
  ASSERT_TRUE(process::wait_until([&] {
    const std::string &out = probe.out();
    const size_t at = out.find("started ");
    return at != std::string::npos && out.find('\n', at) != std::string::npos &&
           std::sscanf(out.c_str() + at, "started %d %d", &program, &child) == 2;
  })) << probe.out() << probe.err();
  if (e.killed)
    probe.kill(SIGKILL);
  ASSERT_TRUE(probe.wait_exit());
  EXPECT_NE(probe.exit_status(), 0) << probe.out();
  EXPECT_TRUE(process::wait_until([&] { return ended(program); }, 10s)) << "the program";
  EXPECT_TRUE(process::wait_until([&] { return ended(child); }, 10s)) << "the program's child";
  // Whatever went wrong, this test leaves nothing either.
  for (int pid : {program, child})
    if (!ended(pid))
      kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, Leftovers,
    ::testing::Values(Ending{"FailedAssertion", "FailsAnAssertion", false},
                      Ending{"Exception", "Throws", false}, Ending{"Abort", "Aborts", false},
                      Ending{"KilledByATimeOut", "Hangs", true}),
    testsupport::rows::Named());

}  // namespace
