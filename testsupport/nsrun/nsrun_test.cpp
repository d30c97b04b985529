// nsrun through the process runner: the program sees the mounts, made also
// where the machine has no such path, and the machine sees none of them; a
// tree that a mount covers, such as a build tree below /tmp, stays reachable.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <testsupport/process.hpp>
#include <testsupport/tools.hpp>

namespace {

namespace fs = std::filesystem;
namespace process = testsupport::process;

// Our mounts in the machine's table: nsrun names each kind it makes.
bool machine_has_nsrun_mounts() {
  return process::read_file("/proc/self/mountinfo").find(" nsrun-") != std::string::npos;
}

TEST(Nsrun, MountsReachTheProgramAndNeverTheMachine) {
  process::TempDir dir("nsrun");
  std::ofstream(dir.path() / "source") << "board file\n";
  const std::string source = (dir.path() / "source").string();
  // Paths that this machine may lack: then they are made in overlays.
  const bool had_input = fs::exists("/dev/input");
  const bool had_tool = fs::exists("/usr/bin/configure_velmar");
  ASSERT_FALSE(machine_has_nsrun_mounts());

  process::Options options;
  options.mounts = {{"/sys/class/gpio", dir.path().string()},
                    {"/dev/input", ""},
                    {"/dev/input/event1", source},
                    {"/usr/bin/configure_velmar", source},
                    {"/tmp", ""}};
  const process::Result r = process::run(
      {"/bin/sh", "-c",
       "cat /dev/input/event1 /usr/bin/configure_velmar /sys/class/gpio/source; ls -A /tmp; "
       "echo fresh > /tmp/nsrun_test_fresh && cat /tmp/nsrun_test_fresh"},
      options);
  EXPECT_EQ(r.status, 0) << r.err;
  // The fresh /tmp holds nothing but the way to the kept trees below it.
  std::set<std::string> firsts;
  for (const std::string &tree : {std::string(VELMAR_SOURCE_DIR), std::string(VELMAR_BINARY_DIR)})
    if (tree.starts_with("/tmp/"))
      firsts.insert(tree.substr(5, tree.find('/', 5) - 5));
  std::string kept;
  for (const std::string &first : firsts)
    kept += first + "\n";
  EXPECT_EQ(r.out, "board file\nboard file\nboard file\n" + kept + "fresh\n");
  EXPECT_EQ(r.err, "");

  EXPECT_FALSE(machine_has_nsrun_mounts());
  EXPECT_EQ(fs::exists("/dev/input"), had_input);
  EXPECT_EQ(fs::exists("/usr/bin/configure_velmar"), had_tool);
  EXPECT_FALSE(fs::exists("/tmp/nsrun_test_fresh"));
}

TEST(Nsrun, FailuresEndWith125BeforeTheProgram) {
  process::Options options;
  options.mounts = {{"/dev/input/event1", "/nonexistent/source"}};
  process::Result r = process::run({"/bin/echo", "ran"}, options);
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nsrun: open /nonexistent/source: No such file or directory\n");

  // An overlay on "/" would hide nothing from the program, which would make
  // the path on the machine's root.
  const std::string top = "/nsrun-test-top";
  ASSERT_FALSE(fs::exists(top));
  options.mounts = {{top + "/dir", ""}};
  r = process::run({"/bin/echo", "ran"}, options);
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "nsrun: make a path directly below /: a mount on / would not be seen; name one in a "
            "directory below it\n");
  EXPECT_FALSE(fs::exists(top));
}

// A program below /tmp, as in a build tree there, with a file beside it.
TEST(Nsrun, KeptTreeBelowAFreshTmpStaysReachable) {
  testsupport::tools::need(testsupport::tools::Need::mount_namespace);
  char base[] = "/tmp/nsrun-keep.XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::string tree = base;
  std::ofstream(tree + "/beside") << "beside\n";
  std::ofstream(tree + "/program") << "#!/bin/sh\ncat \"$(dirname \"$0\")/beside\"; ls -A /tmp\n";
  ASSERT_EQ(chmod((tree + "/program").c_str(), 0755), 0);
  const std::string first = tree.substr(5);

  process::Result r =
      process::run({NSRUN_PATH, "--tmpfs", "/tmp", "--keep", tree, "--", tree + "/program"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "beside\n" + first + "\n");
  EXPECT_EQ(r.err, "");
  // Without it the fresh /tmp hides the program.
  r = process::run({NSRUN_PATH, "--tmpfs", "/tmp", "--", tree + "/program"});
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, "nsrun: exec " + tree + "/program: No such file or directory\n");
  // The machine's tree got no mount point and no mount.
  EXPECT_FALSE(machine_has_nsrun_mounts());
  fs::remove_all(tree);
}

// The runner keeps the build tree, wherever it lies, whatever covers it.
TEST(Nsrun, RunnerKeepsTheBuildTreeReachable) {
  process::Options options;
  options.mounts = {{VELMAR_BINARY_DIR, ""}};
  const process::Result r = process::run({VELMAR_NEEDS_PATH, "root"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
