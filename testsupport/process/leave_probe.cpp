// Tests that fail in each way a test can, for process_test to run one at a
// time: each starts a program that has a child of its own, prints both
// their process IDs and fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include <testsupport/process.hpp>

namespace {

namespace process = testsupport::process;

// A shell's background child, then the shell itself becomes the other:
// once the program is killed alone, its child is an orphan.
void start(std::optional<process::Process> &program) {
  program.emplace(std::vector<std::string>{"/bin/sh", "-c", "sleep 600 & echo $!; exec sleep 600"});
  ASSERT_TRUE(program->wait_out("\n"));
  printf("started %d %s", program->pid(), program->out().c_str());
  fflush(stdout);
}

TEST(LeaveProbe, FailsAnAssertion) {
  std::optional<process::Process> program;
  start(program);
  ASSERT_TRUE(false) << "as a test fails";
}

TEST(LeaveProbe, Throws) {
  std::optional<process::Process> program;
  start(program);
  throw std::runtime_error("as a test throws");
}

TEST(LeaveProbe, Aborts) {
  std::optional<process::Process> program;
  start(program);
  abort();
}

// Until killed from outside, as ctest ends a test that overran its time.
TEST(LeaveProbe, Hangs) {
  std::optional<process::Process> program;
  start(program);
  for (;;)
    pause();
}

}  // namespace
