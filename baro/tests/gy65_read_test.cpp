// End-to-end tests of gy65-read: the test copy that names the simulated
// board's device files, run with the real liborvek-baro and the build of
// lowio that opens "board/dev/i2c-N", against boardsim's i2c device.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <testsupport/boardsim.hpp>
#include <testsupport/process.hpp>
#include <testsupport/rows.hpp>
#include <testsupport/sensor.hpp>

using namespace testsupport;

namespace {

using boardsim::Board;

class Gy65Read : public testing::Test {
 protected:
  process::Result run(std::vector<std::string> args) {
    args.insert(args.begin(), GY65_READ_PATH);
    process::Options options;
    options.cwd = board.dir();
    options.env = {"LD_LIBRARY_PATH=" BOARDSIM_LIB_DIR};
    return process::run(args, options);
  }
  bool saw(const std::string &transfer) const {
    for (const std::string &line : board.i2c_log())
      if (line == transfer)
        return true;
    return false;
  }

  Board board;
};

TEST_F(Gy65Read, PrintsOneReadingForPeople) {
  board.set_sensor_raw(27898, 23843);
  const process::Result r = run({"-m", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "temperature 15.0 °C, pressure 69964 Pa, altitude 3016.74 m (sea level 101325 Pa)\n");
  EXPECT_EQ(r.err, "");
  // Through the bus: the temperature and the setting-0 pressure commands.
  EXPECT_TRUE(saw("write 0x77 f4 2e"));
  EXPECT_TRUE(saw("write 0x77 f4 34"));
}

TEST_F(Gy65Read, JsonLinesForEachReading) {
  board.set_sensor_raw(27898, 190744);
  const process::Result r = run({"--json", "--count=3", "--interval=0.01", "--bus=0"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string line =
      "{\"temperature_c\":15.0,\"pressure_pa\":69963,\"altitude_m\":3016.85,\"sealevel_pa\":101325}"
      "\n";
  EXPECT_EQ(r.out, line + line + line);
}

TEST_F(Gy65Read, SealevelPressureForAKnownAltitude) {
  board.set_sensor_raw(27898, 257737);  // 95000 Pa at setting 3
  process::Result r = run({"--altitude", "540"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "temperature 15.0 °C, pressure 95000 Pa, sea-level pressure 101319 Pa (at 540.0 m)\n");
  r = run({"-A", "540", "-j"});
  EXPECT_EQ(r.out,
            "{\"temperature_c\":15.0,\"pressure_pa\":95000,\"altitude_m\":540.00,\"sealevel_pa\":"
            "101319}\n");
  // Above 2^24 every digit of the class's result still shows (a float would
  // make it 35896032).
  r = run({"-A", "30000", "-j"});
  EXPECT_EQ(r.out,
            "{\"temperature_c\":15.0,\"pressure_pa\":95000,\"altitude_m\":30000.00,"
            "\"sealevel_pa\":35896033}\n");
}

TEST_F(Gy65Read, SealevelPressureGivesTheAltitude) {
  board.set_sensor_raw(27898, 257737);
  const process::Result r = run({"-p", "95000", "-j"});
  EXPECT_EQ(
      r.out,
      "{\"temperature_c\":15.0,\"pressure_pa\":95000,\"altitude_m\":0.00,\"sealevel_pa\":95000}\n");
}

// The constructor's own read of the identification decides: a second one
// could glitch apart from it and call a working sensor absent, or the other
// way round.
TEST_F(Gy65Read, ReadsTheIdentificationOnce) {
  const process::Result r = run({"-j"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> log = board.i2c_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "write 0x77 d0"), 1) << r.out;
}

// A sensor the tool cannot read at all: what the constructor found, with
// the calibration it loaded, and what answers at the address now.
struct NotReady {
  const char *name;
  std::vector<std::string> args;
  int chip_id;  // set on the simulated sensor
  std::optional<sensor::Bmp085Calibration> calibration;
  std::string err;
  std::string out;  // the library's own line, from the constructor
};

void PrintTo(const NotReady &c, std::ostream *os) {
  *os << c.name;
}

sensor::Bmp085Calibration without_temperature() {
  sensor::Bmp085Calibration c = sensor::kDatasheetCalibration;
  c.ac5 = 0;  // X1 + MD is MD for every raw value
  c.md = 0;
  return c;
}

class NoSensor : public Gy65Read, public testing::WithParamInterface<NotReady> {};

TEST_P(NoSensor, ExitsWith1SayingWhatWasTried) {
  const NotReady &c = GetParam();
  board.set_sensor_chip_id(static_cast<uint8_t>(c.chip_id));
  if (c.calibration)
    board.set_sensor_calibration(*c.calibration);
  const process::Result r = run(c.args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, c.out);
}

constexpr const char *kCannotContinue = "Error :: Cannot continue\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, NoSensor,
    testing::Values(
        NotReady{"OtherChip",
                 {},
                 0x54,
                 {},
                 "gy65-read: no BMP085-family sensor on I2C bus 1 (board/dev/i2c-1) at address "
                 "0x77: chip id 0x54, expected 0x55\n",
                 kCannotContinue},
        NotReady{"NobodyAtAddress",
                 {"-a", "0x76"},
                 0x55,
                 {},
                 "gy65-read: no BMP085-family sensor on I2C bus 1 (board/dev/i2c-1) at address "
                 "0x76: chip id 0x00, expected 0x55\n",
                 kCannotContinue},
        NotReady{"MissingBus",
                 {"--bus", "5"},
                 0x55,
                 {},
                 "Messed up i2c bus\n"
                 "gy65-read: no BMP085-family sensor on I2C bus 5 (board/dev/i2c-5) at address "
                 "0x77: chip id 0x00, expected 0x55\n",
                 kCannotContinue},
        NotReady{"CalibrationWithoutTemperature",
                 {"-j"},
                 0x55,
                 without_temperature(),
                 "gy65-read: the sensor on I2C bus 1 (board/dev/i2c-1) at address 0x77 is not "
                 "ready: it did not identify when opened, or its calibration gives no "
                 "temperature\n",
                 ""}),
    rows::Named());

// A sensor that identifies but whose reading comes out without a value: no
// made-up numbers, a message, and status 3 once every reading is taken.
struct Resultless {
  const char *name;
  sensor::Bmp085Calibration calibration;
  std::vector<std::string> args;
  std::string out;
  std::string err;
};

void PrintTo(const Resultless &c, std::ostream *os) {
  *os << c.name;
}

sensor::Bmp085Calibration divisor_zero_at_27898() {
  sensor::Bmp085Calibration c = sensor::kDatasheetCalibration;
  c.ac6 = 27898;  // X1 is 0 for that raw temperature, and X1 + MD with it
  c.md = 0;
  return c;
}

sensor::Bmp085Calibration without_pressure() {
  sensor::Bmp085Calibration c = sensor::kDatasheetCalibration;
  c.ac4 = 0;  // B4 is 0
  return c;
}

constexpr const char *kNothing =
    "gy65-read: reading without result for: temperature, pressure, altitude\n";
constexpr const char *kNoPressure = "gy65-read: reading without result for: pressure, altitude\n";

class NoResult : public Gy65Read, public testing::WithParamInterface<Resultless> {};

TEST_P(NoResult, IsReportedAndEndsWith3) {
  const Resultless &c = GetParam();
  board.set_sensor_calibration(c.calibration);
  board.set_sensor_raw(27898, 23843);
  const process::Result r = run(c.args);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoResult,
    testing::Values(Resultless{"TextWithoutAnyValue", divisor_zero_at_27898(), {}, "", kNothing},
                    Resultless{
                        "TextWithoutPressure", without_pressure(), {"-m", "0"}, "", kNoPressure},
                    Resultless{"JsonKeepsNulls",
                               without_pressure(),
                               {"-j", "-m", "0", "-n", "2", "-i", "0"},
                               "{\"temperature_c\":15.0,\"pressure_pa\":null,\"altitude_m\":null,"
                               "\"sealevel_pa\":101325}\n"
                               "{\"temperature_c\":15.0,\"pressure_pa\":null,\"altitude_m\":null,"
                               "\"sealevel_pa\":101325}\n",
                               std::string(kNoPressure) + kNoPressure},
                    Resultless{"SealevelBeyondRange",
                               sensor::kDatasheetCalibration,
                               {"-A", "50000", "-m", "0"},
                               "",
                               "gy65-read: reading without result for: sea-level pressure\n"}),
    rows::Named());

TEST_F(Gy65Read, HelpAndUsageErrors) {
  process::Result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: gy65-read [OPTION]...\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("--json"), std::string::npos);
  for (const std::vector<std::string> &args : {std::vector<std::string>{"-m", "4"},
                                               {"-a", "0x78"},
                                               {"-p", "0"},
                                               {"-p", "1e39"},
                                               {"-A", "-1e39"},
                                               {"-n", "x"},
                                               {"--frobnicate"},
                                               {"extra"}}) {
    r = run(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("Try 'gy65-read --help'."), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(board.i2c_log().empty());
}

}  // namespace
