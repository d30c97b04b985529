// The three ways a test meets the skip, for tools_test to run where they
// lack what they need: the board in the test body and in a fixture's
// constructor, and a program in a mount namespace.
#include <gtest/gtest.h>

#include <testsupport/boardsim.hpp>
#include <testsupport/process.hpp>

namespace {

namespace process = testsupport::process;

TEST(SkipProbe, BoardInTheBody) {
  testsupport::boardsim::Board board;
  ADD_FAILURE() << "ran on";
}

class WithBoard : public ::testing::Test {
 protected:
  testsupport::boardsim::Board board;
};

TEST_F(WithBoard, BoardInTheFixture) {
  ADD_FAILURE() << "ran on";
}

TEST(SkipProbe, ProgramInAMountNamespace) {
  process::Options options;
  options.mounts = {{"/tmp", ""}};
  process::run({"/bin/true"}, options);
  ADD_FAILURE() << "ran on";
}

}  // namespace
