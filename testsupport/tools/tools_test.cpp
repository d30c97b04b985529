// The skip as Debian's builders meet it: the probe tests run as an ordinary
// user who finds /dev/fuse unusable and may make no mount namespace. Each is
// skipped with its reason, or fails with it in the whole suite's build; and
// velmar_needs does the same for a plain command.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <testsupport/process.hpp>
#include <testsupport/tools.hpp>

namespace {

namespace process = testsupport::process;
namespace tools = testsupport::tools;

// @argv as the user nobody, with /dev/fuse unusable.
process::Result as_builder(const std::vector<std::string> &argv) {
  process::TempDir dir("tools");
  const std::string closed = (dir.path() / "closed").string();
  const int fd = open(closed.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0);
  EXPECT_GE(fd, 0) << closed;
  close(fd);
  std::vector<std::string> full{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                "--clear-groups", "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  process::Options options;
  options.cwd = "/";
  options.mounts = {{"/dev/fuse", closed}};
  return process::run(full, options);
}

TEST(Tools, TestsLackingFuseOrANamespaceAreSkippedWithTheReason) {
  if (geteuid() != 0)
    tools::skip("not root: the probe runs as another user");
  const process::Result r = as_builder({SKIP_PROBE_PATH});
  const std::string fuse = "FUSE is not usable here: open /dev/fuse: Permission denied";
  const std::string ns = "no mount namespace here: unshare(CLONE_NEWNS): Operation not permitted";
  EXPECT_NE(r.out.find(fuse), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(ns), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ran on"), std::string::npos) << r.out;
  if (tools::required()) {
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("3 FAILED TESTS"), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  SKIPPED ] 3 tests"), std::string::npos) << r.out;
  }
}

TEST(Tools, PlainCommandsLackingANeedAreSkippedWithTheReason) {
  if (geteuid() != 0)
    tools::skip("not root: the probe runs as another user");
  const process::Result r = as_builder({VELMAR_NEEDS_PATH, "root", "fuse", "--", "/bin/echo", "ran"});
  if (tools::required()) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "velmar_needs: not root (effective user 65534)\n");
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "skipped: not root (effective user 65534)\n");
  }
  // What is met runs the command, with its own status.
  EXPECT_EQ(process::run({VELMAR_NEEDS_PATH, "root", "--", "/bin/sh", "-c", "echo ran; exit 3"}).out,
            "ran\n");
  EXPECT_EQ(process::run({VELMAR_NEEDS_PATH, "root", "--", "/bin/sh", "-c", "exit 3"}).status, 3);
  const process::Result wrong = process::run({VELMAR_NEEDS_PATH, "fuse", "disk", "--", "/bin/true"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err, "velmar_needs: unknown need \"disk\" (fuse, mount-namespace, root)\n");
}

}  // namespace
