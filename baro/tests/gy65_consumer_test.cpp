// The installed liborvek-baro as an application meets it: this build is
// staged with `cmake --install` into a temporary DESTDIR, a small consumer is
// built against the staged tree through find_package(orvek-baro) and through
// pkg-config, and each consumer reads boardsim's sensor.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include <testsupport/boardsim.hpp>
#include <testsupport/process.hpp>

using namespace testsupport;

namespace {

using namespace std::chrono_literals;

// The build's own settings, so the consumer is built the same way.
const std::string kCompiler = CONSUMER_CXX;
const std::string kCxxFlags = CONSUMER_CXX_FLAGS;
const std::string kLinkFlags = CONSUMER_LINK_FLAGS;
const std::string kToolchain = CONSUMER_TOOLCHAIN;

// Standard error is merged into r.out, so a failed assertion that prints r.out shows the
// compiler's or CMake's messages. The long limit leaves time for a configure or a build.
process::Result shell(const std::string &command, const std::vector<std::string> &env = {}) {
  process::Options options;
  options.env = env;
  options.merge_stderr = true;
  return process::run({"/bin/sh", "-c", command}, options, 600s);
}

// The staged tree is made once and shared by the tests, which only read it or build in places of
// their own under work_; the simulated board is new for each test.
class Consumer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = CONSUMER_WORK_DIR "/consumer.XXXXXX";
    // mkdtemp replaces the XXXXXX inside tmpl itself. work_ is assigned only after it succeeded,
    // so an empty work_ tells the teardown that there is nothing to remove.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    work_ = tmpl;
    stage_ = work_ + "/stage";
    // DESTDIR is put in front of the absolute install paths, which is why the paths below are
    // stage_ followed directly by an INSTALL_FULL_ directory.
    const process::Result r =
        shell("'" CMAKE_COMMAND "' --install '" BUILD_DIR "'", {"DESTDIR=" + stage_});
    ASSERT_EQ(r.status, 0) << r.out;
  }
  static void TearDownTestSuite() {
    if (!work_.empty())
      shell("rm -rf '" + work_ + "'");
  }

  static std::string libdir() { return stage_ + INSTALL_FULL_LIBDIR; }
  // Tells the linker where to look for libraries that a linked shared library needs in turn. It
  // leaves no path in the executable, so run_on_board has to name the directories again.
  static std::string rpath_link() { return " -Wl,-rpath-link," + libdir(); }

  // Runs @exe in the simulated board with the staged library and the lowio
  // that opens the board's buses.
  process::Result run_on_board(const std::string &exe) {
    // 190744 is 23843 * 8: a raw pressure with the three extra bits of setting 3, the consumer's
    // default.
    board.set_sensor_raw(27898, 190744);
    process::Options options;
    options.cwd = board.dir();
    // The order matters: the staged tree holds a liblowio.so.0 too, and the loader takes the first
    // match, so the board's directory must come first.
    options.env = {"LD_LIBRARY_PATH=" BOARDSIM_LIB_DIR ":" + libdir()};
    return process::run({exe}, options);
  }

  static std::string work_, stage_;
  boardsim::Board board;
};

std::string Consumer::work_, Consumer::stage_;

// The defaults (bus 1, 0x77, setting 3) and the worked example's readings.
constexpr const char *kReading = "15.0 C 69963 Pa 3016.85 m\n";

TEST_F(Consumer, StagedTreeHoldsTheInstalledFiles) {
  for (const std::string rel :
       {"/liborvek-baro.so", "/liborvek-baro.so.0", "/liblowio.so.0", "/pkgconfig/orvek-baro.pc",
        "/cmake/orvek-baro/orvek-baro-config.cmake",
        "/cmake/orvek-baro/orvek-baro-config-version.cmake"})
    EXPECT_EQ(shell("test -e '" + libdir() + rel + "'").status, 0) << rel;
  // The loop's test -e follows links and so fails on a dangling one; this adds that the .so.0 name
  // is itself a link.
  EXPECT_EQ(shell("test -L '" + libdir() + "/liborvek-baro.so.0'").status, 0);
  EXPECT_EQ(shell("test -f '" + stage_ + INSTALL_FULL_INCLUDEDIR "/orvek/gy65.hpp'").status, 0);
  EXPECT_EQ(shell("test -x '" + stage_ + INSTALL_FULL_BINDIR "/gy65-read'").status, 0);
}

TEST_F(Consumer, BuildsWithFindPackage) {
  const std::string build = work_ + "/find-package";
  // The prefix path leads find_package to the staged tree, and the package registry is turned off
  // so that a build tree registered by the user cannot be found through it.
  std::string configure = "'" CMAKE_COMMAND "' -S '" CONSUMER_SOURCE_DIR "' -B '" + build +
                          "' -G '" CMAKE_GENERATOR "' -DCMAKE_MAKE_PROGRAM='" CMAKE_MAKE_PROGRAM
                          "' -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER='" +
                          kCompiler + "' -DCMAKE_CXX_FLAGS='" + kCxxFlags +
                          "' -DCMAKE_EXE_LINKER_FLAGS='" + kLinkFlags + rpath_link() +
                          "' -DCMAKE_PREFIX_PATH='" + stage_ +
                          INSTALL_PREFIX "' -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF";
  if (!kToolchain.empty())
    configure += " -DCMAKE_TOOLCHAIN_FILE='" + kToolchain + "'";
  process::Result r = shell(configure);
  ASSERT_EQ(r.status, 0) << r.out;
  r = shell("'" CMAKE_COMMAND "' --build '" + build + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  // The package found is the staged one.
  r = shell("grep '^orvek-baro_DIR' '" + build + "/CMakeCache.txt'");
  EXPECT_NE(r.out.find(stage_), std::string::npos) << r.out;

  r = run_on_board(build + "/consumer");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kReading);
  EXPECT_EQ(r.err, "");
}

TEST_F(Consumer, BuildsWithPkgConfig) {
  // PKG_CONFIG_LIBDIR replaces the default search path, where PKG_CONFIG_PATH would only add to
  // it, so a copy installed on the machine is not found. The sysroot puts stage_ before the
  // include and library directories that the .pc file gives.
  const std::vector<std::string> env = {"PKG_CONFIG_LIBDIR=" + libdir() + "/pkgconfig",
                                        "PKG_CONFIG_SYSROOT_DIR=" + stage_};
  process::Result r = shell("'" PKG_CONFIG "' --modversion orvek-baro", env);
  EXPECT_EQ(r.out, PROJECT_VERSION "\n");
  r = shell("'" PKG_CONFIG "' --libs --static orvek-baro", env);
  // lowio is a private dependency: it has to appear for a static link, and must not appear in the
  // plain --libs below, where the shared library brings it along itself.
  EXPECT_NE(r.out.find("-llowio"), std::string::npos) << r.out;
  r = shell("'" PKG_CONFIG "' --libs orvek-baro", env);
  EXPECT_EQ(r.out.find("-llowio"), std::string::npos) << r.out;

  const std::string exe = work_ + "/pkg-config-consumer";
  // The shell expands $(...) with the same env, so the flags come from the staged .pc file. The
  // libraries follow the source that uses them, as linkers that drop unneeded libraries require.
  r = shell("'" + kCompiler + "' " + kCxxFlags +
                " -std=c++20 '" CONSUMER_SOURCE_DIR "/consumer.cpp' -o '" + exe +
                "' $('" PKG_CONFIG "' --cflags --libs orvek-baro) " + kLinkFlags + rpath_link(),
            env);
  ASSERT_EQ(r.status, 0) << r.out;

  r = run_on_board(exe);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kReading);
  EXPECT_EQ(r.err, "");
}

}  // namespace
