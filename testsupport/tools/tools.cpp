// The probes of what tests need, and their skip: see <testsupport/tools.hpp>.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <testsupport/tools.hpp>

namespace testsupport::tools {

namespace {

// Finds out by trying whether this machine offers what a test needs, and ends the test where it
// does not. The probes return a reason, or an empty string when the need is met; lack() and
// strace_refusal() keep the first answer for the life of the process. need() passes a reason from
// lack() on to skip(), which leaves by an exception.
std::string errno_text(const std::string &what, int err) {
  return what + ": " + std::strerror(err);
}

// boardsim opens /dev/fuse for its mount, directly as root and through
// fusermount3 otherwise.
std::string probe_fuse() {
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return errno_text("FUSE is not usable here: open /dev/fuse", errno);
  close(fd);
  return "";
}

// nsrun's first step, in a child that then just ends: where it may make a
// mount namespace it may mount in it.
std::string probe_mount_namespace() {
  const pid_t pid = fork();
  if (pid < 0)
    return errno_text("no mount namespace here: fork", errno);
  // The child ends with _exit() so that it neither flushes stdio buffers copied from the parent
  // nor runs its exit handlers. Its exit status carries the errno of unshare(), which the parent
  // turns back into text.
  if (pid == 0)
    _exit(unshare(CLONE_NEWNS) == 0 ? 0 : errno);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return "no mount namespace here: the probe did not end";
  if (WEXITSTATUS(status) != 0)
    return errno_text("no mount namespace here: unshare(CLONE_NEWNS)", WEXITSTATUS(status));
  return "";
}

}  // namespace

std::string lack(Need need) {
  // An optional tells "not probed yet" from the empty string that means the need is met, so a
  // success is remembered too.
  static std::optional<std::string> fuse, mount_namespace;
  switch (need) {
    case Need::fuse:
      if (!fuse)
        fuse = probe_fuse();
      return *fuse;
    case Need::mount_namespace:
      if (!mount_namespace)
        mount_namespace = probe_mount_namespace();
      return *mount_namespace;
  }
  return "unknown need";
}

void skip(const std::string &reason) {
  if (!testing::UnitTest::GetInstance()->current_test_info())
    throw std::runtime_error(reason);
  const bool fail = required();
  // FAIL() and GTEST_SKIP() contain a return statement; inside a lambda it leaves only the lambda,
  // so the throw below is still reached.
  if (fail)
    [&] { FAIL() << reason << " (the whole suite requires it)"; }();
  else
    [&] { GTEST_SKIP() << reason; }();
  // gtest ends the test quietly on this exception: its result is recorded.
  throw testing::AssertionException(testing::TestPartResult(
      fail ? testing::TestPartResult::kFatalFailure : testing::TestPartResult::kSkip, __FILE__,
      __LINE__, reason.c_str()));
}

void need(Need need) {
  const std::string reason = lack(need);
  if (!reason.empty())
    skip(reason);
}

std::string strace_refusal(const char *strace) {
  static std::optional<std::string> refusal;
  if (refusal)
    return *refusal;
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0)
    return *(refusal = errno_text("pipe2", errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The duplicate on descriptor 2 stays open across exec, while both original pipe ends close
  // there.
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  const char *argv[] = {strace, "-qq", "-o", "/dev/null", "/bin/true", nullptr};
  pid_t pid = -1;
  const int err = posix_spawn(&pid, strace, &actions, nullptr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its own write end first, or the read loop would never see end of file.
  close(errors[1]);
  std::string text;
  char buf[4096];
  // Reading to the end before waitpid() keeps a child with much to say from blocking on a full
  // pipe.
  for (ssize_t n; err == 0 && (n = read(errors[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(errors[0]);
  if (err != 0)
    return *(refusal = errno_text(std::string("start ") + strace, err));
  int status = 0;
  waitpid(pid, &status, 0);
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // What strace printed is the preferred reason; a silent failure gives its exit status, or -1
  // when it did not exit normally.
  refusal = ok                ? ""
            : !text.empty() ? text
                            : "status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return *refusal;
}

bool required() {
  return VELMAR_REQUIRE_TEST_TOOLS;
}

}  // namespace testsupport::tools
