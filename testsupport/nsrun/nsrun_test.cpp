// nsrun through the process runner: the program sees the mounts, made also
// where the machine has no such path, and the machine sees none of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <testsupport/process.hpp>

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
  EXPECT_EQ(r.out, "board file\nboard file\nboard file\nfresh\n");
  EXPECT_EQ(r.err, "");

  EXPECT_FALSE(machine_has_nsrun_mounts());
  EXPECT_EQ(fs::exists("/dev/input"), had_input);
  EXPECT_EQ(fs::exists("/usr/bin/configure_velmar"), had_tool);
  EXPECT_FALSE(fs::exists("/tmp/nsrun_test_fresh"));
}

TEST(Nsrun, FailuresEndWith125BeforeTheProgram) {
  process::Options options;
  options.mounts = {{"/dev/input/event1", "/nonexistent/source"}};
  const process::Result r = process::run({"/bin/echo", "ran"}, options);
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nsrun: open /nonexistent/source: No such file or directory\n");
}

}  // namespace
