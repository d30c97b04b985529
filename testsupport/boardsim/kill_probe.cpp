// A test process for boardsim_test's killed-test case: makes itself a
// process group, as ctest runs a test, mounts the board, prints the board's
// directory and waits to be killed.
#include <stdio.h>
#include <unistd.h>

#include <testsupport/boardsim.hpp>

int main() {
  if (setpgid(0, 0) != 0) {
    perror("setpgid");
    return 1;
  }
  testsupport::boardsim::Board board;
  printf("%s\n", board.dir().c_str());
  fflush(stdout);
  for (;;)
    pause();
}
