// gy65-textfile.service and its script against the simulated board: the
// conffile's settings reach gy65-read through the unit as installed, a
// sensor that stays away is reported once, then hourly, and its return once,
// without failing the unit, and the exporter's folder gets one link from the
// root step. The script is the copy that runs the test build of gy65-read and
// links textfile/gy65.prom of the board's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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
    for (const char *dir : {"/textfile", "/run", "/state"})
      std::filesystem::create_directory(board.dir() + dir);
  }
  // One step of the unit as it starts it: the environment its
  // EnvironmentFile= gives, with @settings in place of the shipped
  // conffile's text, and the folders systemd gives.
  process::Result step(const std::string &settings, std::vector<std::string> args) {
    process::Options o;
    o.cwd = board.dir();
    o.env = unitfile::environment_file(settings);
    o.env.push_back("LD_LIBRARY_PATH=" BOARDSIM_LIB_DIR);
    o.env.push_back("RUNTIME_DIRECTORY=" + board.dir() + "/run");
    o.env.push_back("STATE_DIRECTORY=" + board.dir() + "/state");
    args.insert(args.begin(), GY65_TEXTFILE_SCRIPT);
    return process::run(args, o);
  }
  // One run: the reader's step, then the root step, which runs however the
  // first ended; their status and journal lines together.
  process::Result run_unit(const std::string &settings) {
    process::Result r = step(settings, {});
    const process::Result publish = step(settings, {"publish"});
    r.out += publish.out;
    r.err += publish.err;
    if (r.status == 0)
      r.status = publish.status;
    return r;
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
  // The root step after each run, however it ended.
  EXPECT_EQ(unitfile::values(unit, "Service", "ExecStopPost"),
            std::vector<std::string>{"+" INSTALL_FULL_LIBEXECDIR "/gy65-textfile publish"});
  // The script's folders: its state for the reading, its runtime folder for
  // whether the last one failed, which must outlive each run, or the full
  // warning would come every minute.
  EXPECT_EQ(unitfile::values(unit, "Service", "StateDirectory"),
            std::vector<std::string>{"gy65-textfile"});
  EXPECT_EQ(unitfile::values(unit, "Service", "RuntimeDirectory"),
            std::vector<std::string>{"gy65-textfile"});
  EXPECT_EQ(unitfile::values(unit, "Service", "RuntimeDirectoryPreserve"),
            std::vector<std::string>{"yes"});
  // The user writes in no other folder, nor runs a step as root before it.
  EXPECT_EQ(unitfile::values(unit, "Service", "ReadWritePaths"), std::vector<std::string>{});
  EXPECT_EQ(unitfile::values(unit, "Service", "ExecStartPre"), std::vector<std::string>{});
}

// The exporter's folder gets one thing, as root: the link gy65.prom to the
// reading in the service's state folder. The reader's step alone writes
// nothing there; another collector's file stays; a file left in its place
// becomes the link; a run without a reading removes it.
TEST_F(Textfile, TheExportersFolderGetsTheLinkAlone) {
  const std::filesystem::path folder = board.dir() + "/textfile";
  const std::string reading = board.dir() + "/state/gy65.prom";
  std::ofstream(folder / "apt.prom") << "apt_upgrades_pending 0\n";
  std::ofstream(folder / "gy65.prom") << "gy65_up 1\n";  // a file left there
  const std::string settings = process::read_file(GY65_TEXTFILE_DEFAULTS);
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string() +
                      (entry.is_symlink() ? " -> " + std::filesystem::read_symlink(entry).string()
                                          : ""));
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  EXPECT_EQ(step(settings, {}).status, 0);
  EXPECT_EQ(listing(), before) << "the reader's step wrote in the exporter's folder";
  const process::Result r = step(settings, {"publish"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(listing(), (std::vector<std::string>{"apt.prom", "gy65.prom -> " + reading}));
  EXPECT_NE(textfile().find("gy65_up{bus=\"1\",address=\"0x77\"} 1"), std::string::npos);
  EXPECT_EQ(process::read_file(folder / "apt.prom"), "apt_upgrades_pending 0\n");
  // A wrong setting: no reading, no link; the other file stays.
  EXPECT_EQ(run_unit("GY65_MODE=4\n").status, 2);
  EXPECT_EQ(listing(), std::vector<std::string>{"apt.prom"});
  // What is no file of the service's is never removed.
  std::filesystem::create_directory(folder / "gy65.prom");
  const process::Result refused = run_unit();
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("<3>gy65-textfile: ln: "), std::string::npos) << refused.out;
  EXPECT_TRUE(std::filesystem::is_directory(folder / "gy65.prom"));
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
            "bus=\"CP2112 SMBus Bridge on hidraw0\",address=\"0x77\"", "write 0x77 f4 b4", false},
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

// What no waiting mends fails the unit, with the messages as errors: a state
// folder the reading cannot be written in, a textfile folder that is not
// there, a setting gy65-read refuses; the reading before is not served on.
TEST_F(Textfile, WhatTheOperatorMustMendFailsTheUnit) {
  ASSERT_EQ(run_unit().status, 0);
  std::filesystem::remove_all(board.dir() + "/state");
  process::Result r = run_unit();
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "<3>gy65-read: cannot replace " + board.dir() +
                       "/state/gy65.prom (create): No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(board.dir() + "/textfile/gy65.prom"));
  EXPECT_FALSE(std::filesystem::is_symlink(board.dir() + "/textfile/gy65.prom"));
  std::filesystem::create_directory(board.dir() + "/state");

  r = run_unit("GY65_TEXTFILE_DIR=elsewhere\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "<3>gy65-textfile: no textfile folder elsewhere (GY65_TEXTFILE_DIR in "
            "/etc/default/gy65-textfile)\n");

  ASSERT_EQ(run_unit().status, 0);
  r = run_unit("GY65_MODE=4\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "<3>gy65-read: invalid value for -m: '4'\n<3>Try 'gy65-read --help'.\n");
  EXPECT_FALSE(std::filesystem::exists(board.dir() + "/textfile/gy65.prom"));
  EXPECT_FALSE(std::filesystem::exists(board.dir() + "/state/gy65.prom"));
}

// The folder is a setting, for an exporter run with another
// --collector.textfile.directory.
TEST_F(Textfile, AnotherTextfileFolder) {
  std::filesystem::create_directory(board.dir() + "/collector");
  const process::Result r = run_unit("GY65_TEXTFILE_DIR=collector\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(process::read_file(board.dir() + "/collector/gy65.prom")
                .find("gy65_up{bus=\"1\",address=\"0x77\"} 1"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(board.dir() + "/textfile/gy65.prom"));
}

// A bus named by its adapter, a bridge that is unplugged: gy65_up 0 under
// that name while it is away, reported as quietly as a missing sensor.
TEST_F(Textfile, BridgeAwayIsReportedOnce) {
  const std::string settings = "GY65_BUS=\"CP2112 SMBus Bridge on hidraw1\"\n";
  process::Result r = run_unit(settings);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "<4>gy65-read: no I2C adapter named 'CP2112 SMBus Bridge on hidraw1' is present "
            "(adapters present: i2c-0 'SMBus I801 adapter at efa0', i2c-1 'CP2112 SMBus Bridge "
            "on hidraw0')\n");
  EXPECT_NE(textfile().find("gy65_up{bus=\"CP2112 SMBus Bridge on hidraw1\",address=\"0x77\"} 0"),
            std::string::npos)
      << textfile();
  for (int i = 0; i < 2; ++i) {
    r = run_unit(settings);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
  }
  board.set_i2c_name(1, "CP2112 SMBus Bridge on hidraw1");  // plugged in again
  r = run_unit(settings);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "<5>gy65-textfile: the sensor reads again; textfile/gy65.prom has its readings\n");
  EXPECT_NE(textfile().find("gy65_up{bus=\"CP2112 SMBus Bridge on hidraw1\",address=\"0x77\"} 1"),
            std::string::npos);
}

}  // namespace
