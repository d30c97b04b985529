// The button's press and release, the reset script's run and the pause
// after a failed wait: see reset_script.hpp.
#include "reset_script.hpp"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace shieldwatch {

namespace {

// Edges that come meanwhile stay with the kernel (signalled on a sysfs value
// file, queued on a line request) and end the next wait at once.
constexpr long kFailedWaitPauseNs = 100L * 1000 * 1000;

}  // namespace

void take_edge(Button &button, uint8_t current_value, const char *reset_script,
               int verbose_level) {
  // Whatever edge follows a press is its release.
  if (button.button_pressed) {
    button.button_pressed = 0;
    if (verbose_level >= 1)
      printf("Sketch Reset button released: Calling %s\n", reset_script);
    run_reset_script(reset_script);
  } else if (current_value != button.initial_value) {
    button.button_pressed = 1;
    if (verbose_level >= 1)
      puts("Sketch Reset button pressed:");
  }
}

// Runs the reset script as the very file that was checked at start: exec of
// that path with the path as the only argument word, never a shell command
// line and never a PATH search. A file the kernel cannot execute (no "#!"
// line) is read by /bin/sh, as execvp does. While the script runs, SIGINT
// and SIGQUIT are ignored and SIGCHLD is blocked, as system() does; the
// script itself gets the original dispositions and mask. A failed fork is
// ignored as a failed system() would be.
void run_reset_script(const char *path) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_int, old_quit;
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  sigset_t chld, old_mask;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &old_mask);

  pid_t pid = fork();
  if (pid == 0) {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    char *argv[] = {const_cast<char *>(path), nullptr};
    execve(path, argv, environ);
    if (errno == ENOEXEC) {
      // "--": a path that starts with '-' is the script, not a shell option.
      char *sh_argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("--"),
                         const_cast<char *>(path), nullptr};
      execve("/bin/sh", sh_argv, environ);
    }
    fprintf(stderr, "Cannot run %s: %s\n", path, strerror(errno));
    _exit(127);
  }
  if (pid > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

void pause_after_failed_wait() {
  const struct timespec pause = {0, kFailedWaitPauseNs};
  nanosleep(&pause, nullptr);
}

}  // namespace shieldwatch
