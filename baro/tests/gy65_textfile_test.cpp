// gy65-textfile.service and its script against the simulated board: the
// conffile's settings reach gy65-read through the unit as installed, and a
// sensor that stays away is reported once, then hourly, and its return once,
// without failing the unit. The script is the copy that runs the test build
// of gy65-read and writes textfile/gy65.prom of the board's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <testsupport/boardsim.hpp>
#include <testsupport/process.hpp>
#include <testsupport/sensor.hpp>
#include <testsupport/unitfile.hpp>

using namespace testsupport;

namespace {

using boardsim::Board;

class Textfile : public testing::Test {
 protected:
  Textfile() {
    std::filesystem::create_directory(board.dir() + "/textfile");
    std::filesystem::create_directory(board.dir() + "/run");
  }
  // One run as the unit starts it: the environment its EnvironmentFile=
  // gives, with @settings in place of the shipped conffile's text.
  process::Result run_unit(const std::string &settings) {
    process::Options o;
    o.cwd = board.dir();
    o.env = unitfile::environment_file(settings);
    o.env.push_back("LD_LIBRARY_PATH=" BOARDSIM_LIB_DIR);
    o.env.push_back("RUNTIME_DIRECTORY=" + board.dir() + "/run");
    return process::run({GY65_TEXTFILE_SCRIPT}, o);
  }
  process::Result run_unit() { return run_unit(process::read_file(GY65_TEXTFILE_DEFAULTS)); }
  std::string textfile() const { return process::read_file(board.dir() + "/textfile/gy65.prom"); }

  Board board;
};

TEST_F(Textfile, UnitRunsTheScriptWithTheConffile) {
  const std::string unit = process::read_file(GY65_TEXTFILE_UNIT);
  EXPECT_EQ(unitfile::values(unit, "Service", "ExecStart"),
            std::vector<std::string>{INSTALL_FULL_LIBEXECDIR "/gy65-textfile"});
  EXPECT_EQ(unitfile::values(unit, "Service", "EnvironmentFile"),
            std::vector<std::string>{"-" INSTALL_FULL_SYSCONFDIR "/default/gy65-textfile"});
  EXPECT_EQ(unitfile::values(unit, "Service", "RuntimeDirectory"),
            std::vector<std::string>{"gy65-textfile"});
}

struct Setting {
  const char *settings;  // "" for the shipped conffile
  const char *labels;
  const char *command;  // the pressure conversion's
  bool sealevel;
};

// Each setting of the conffile reaches gy65-read: the labels name the bus
// and address, the pressure command the mode, and an altitude adds the
// sea-level gauge; the shipped defaults read bus 1 at 0x77, setting 3.
TEST_F(Textfile, ConffileSettingsReachTheReader) {
  board.set_sensor_raw(27898, 257737);
  for (const Setting &c : std::vector<Setting>{
           {"", "bus=\"1\",address=\"0x77\"", "write 0x77 f4 f4", false},
           {"GY65_BUS=0\nGY65_MODE=0\nGY65_ALTITUDE=540\n", "bus=\"0\",address=\"0x77\"",
            "write 0x77 f4 34", true},
           {"GY65_BUS=\"CP2112 SMBus Bridge on hidraw0\"\nGY65_MODE=2\n",
            "bus=\"1\",address=\"0x77\"", "write 0x77 f4 b4", false},
           {"GY65_ADDRESS=0x76\n", "bus=\"1\",address=\"0x76\"", nullptr, false}}) {
    const std::string what = *c.settings ? c.settings : "the shipped conffile";
    board.clear_i2c_log();
    const process::Result r = *c.settings ? run_unit(c.settings) : run_unit();
    EXPECT_EQ(r.status, 0) << what << r.out << r.err;
    const std::string text = textfile();
    const bool up = c.command != nullptr;
    EXPECT_NE(text.find(std::string("gy65_up{") + c.labels + "} " + (up ? "1" : "0")),
              std::string::npos)
        << what << "\n"
        << text;
    if (up) {
      const std::vector<std::string> log = board.i2c_log();
      EXPECT_NE(std::find(log.begin(), log.end(), c.command), log.end()) << what;
    }
    EXPECT_EQ(text.find("gy65_sealevel_pressure_pascals{") != std::string::npos, c.sealevel)
        << what << "\n"
        << text;
  }
}

// While the sensor is away the file says gy65_up 0 each run and the unit
// ends well; the journal gets the first failure in full as warnings (the
// library's line with gy65-read's), then one line an hour, and one line
// when readings come back.
TEST_F(Textfile, AbsentSensorIsReportedOnceThenHourly) {
  board.set_sensor_chip_id(0x54);
  process::Result r = run_unit();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "<4>Error :: Cannot continue\n"
            "<4>gy65-read: no BMP085-family sensor on I2C bus 1 (board/dev/i2c-1) at address "
            "0x77: chip id 0x54, expected 0x55\n");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(textfile().find("gy65_up{bus=\"1\",address=\"0x77\"} 0"), std::string::npos);
  for (int i = 0; i < 3; ++i) {
    r = run_unit();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "") << "run " << i + 2;
  }

  // An hour on.
  const std::filesystem::path marker = board.dir() + "/run/failing";
  ASSERT_TRUE(std::filesystem::exists(marker));
  std::filesystem::last_write_time(
      marker, std::filesystem::last_write_time(marker) - std::chrono::hours(1));
  r = run_unit();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "<4>gy65-textfile: still no reading for an hour or more; textfile/gy65.prom says "
            "gy65_up 0\n");
  EXPECT_EQ(run_unit().out, "");

  board.set_sensor_chip_id(0x55);
  r = run_unit();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "<5>gy65-textfile: the sensor reads again; textfile/gy65.prom has its readings\n");
  EXPECT_NE(textfile().find("gy65_up{bus=\"1\",address=\"0x77\"} 1"), std::string::npos);
  EXPECT_EQ(run_unit().out, "");

  // A reading without result is a failure of the same kind.
  board.set_sensor_calibration(sensor::without_pressure());
  r = run_unit();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "<4>gy65-read: reading without result for: pressure, altitude\n");
}

// What no waiting mends fails the unit, with gy65-read's messages as errors:
// a folder the file cannot be written in, a setting gy65-read refuses.
TEST_F(Textfile, WhatTheOperatorMustMendFailsTheUnit) {
  std::filesystem::remove(board.dir() + "/textfile");
  process::Result r = run_unit();
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out,
            "<3>gy65-read: cannot replace textfile/gy65.prom (create): No such file or "
            "directory\n");
  std::filesystem::create_directory(board.dir() + "/textfile");
  ASSERT_EQ(run_unit().status, 0);
  r = run_unit("GY65_MODE=4\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "<3>gy65-read: invalid value for -m: '4'\n<3>Try 'gy65-read --help'.\n");
  // The reading before it is not served on as current.
  EXPECT_FALSE(std::filesystem::exists(board.dir() + "/textfile/gy65.prom"));
}

}  // namespace
