// velmar_needs: the skip of a test that is a plain command (a script, a
// pytest run) rather than a gtest program.
//
//   velmar_needs NEED... [-- COMMAND [ARG]...]
//
// NEED is "fuse", "mount-namespace" or "root". Runs COMMAND when every NEED
// is met. Otherwise prints "skipped: REASON" and exits with 0, which
// velmar_add_test() in CMake reports as a skip; in a build for the whole
// suite (VELMAR_REQUIRE_TEST_TOOLS) prints "velmar_needs: REASON" and exits
// with 1 instead. Without COMMAND: exits with 0 when every NEED is met, else
// prints the reason and exits with 1.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <testsupport/tools.hpp>

namespace {

namespace tools = testsupport::tools;

// Why @name is not met, "" when it is; "unknown need" for a wrong name.
std::string lack(const std::string &name) {
  if (name == "fuse")
    return tools::lack(tools::Need::fuse);
  if (name == "mount-namespace")
    return tools::lack(tools::Need::mount_namespace);
  if (name == "root")
    return geteuid() == 0 ? "" : "not root (effective user " + std::to_string(geteuid()) + ")";
  return "unknown need \"" + name + "\" (fuse, mount-namespace, root)";
}

}  // namespace

int main(int argc, char *argv[]) {
  int i = 1;
  std::string reason;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    const std::string why = lack(argv[i]);
    if (why.rfind("unknown need", 0) == 0) {
      fprintf(stderr, "velmar_needs: %s\n", why.c_str());
      return 2;
    }
    if (reason.empty())
      reason = why;
  }
  const bool has_command = i + 1 < argc;
  if (!reason.empty()) {
    if (has_command && !tools::required()) {
      printf("skipped: %s\n", reason.c_str());
      return 0;
    }
    fprintf(stderr, "velmar_needs: %s\n", reason.c_str());
    return 1;
  }
  if (!has_command)
    return 0;
  execvp(argv[i + 1], argv + i + 1);
  fprintf(stderr, "velmar_needs: exec %s: %s\n", argv[i + 1], strerror(errno));
  return 127;
}
