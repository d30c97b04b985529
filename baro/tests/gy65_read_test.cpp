// End-to-end tests of gy65-read: the test copy that names the simulated
// board's device files, run with the real liborvek-baro and the build of
// lowio that opens "board/dev/i2c-N", against boardsim's i2c device.
#include <gtest/gtest.h>
#include <signal.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <testsupport/boardsim.hpp>
#include <testsupport/process.hpp>
#include <testsupport/rows.hpp>
#include <testsupport/sensor.hpp>
#include <testsupport/tools.hpp>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

using boardsim::Board;

void write_file(const std::filesystem::path &path, const std::string &text) {
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

class Gy65Read : public testing::Test {
 protected:
  static process::Options options(const Board &board) {
    process::Options o;
    o.cwd = board.dir();
    o.env = {"LD_LIBRARY_PATH=" BOARDSIM_LIB_DIR};
    return o;
  }
  process::Result run(std::vector<std::string> args) {
    args.insert(args.begin(), GY65_READ_PATH);
    return process::run(args, options(board));
  }
  // The tool started, for a test that follows it while it runs.
  std::unique_ptr<process::Process> start(std::vector<std::string> args) {
    args.insert(args.begin(), GY65_READ_PATH);
    return std::make_unique<process::Process>(args, options(board));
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
  board.set_sensor_raw(27898, 190744);
  const process::Result r = run({"-m", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "temperature 15.0 °C, pressure 69964 Pa, altitude 3016.74 m (sea level 101325 Pa)\n");
  EXPECT_EQ(r.err, "");
  // Through the bus: the temperature and the setting-0 pressure commands.
  EXPECT_TRUE(saw("write 0x77 f4 2e"));
  EXPECT_TRUE(saw("write 0x77 f4 34"));
}

// The simulated chip delivers its reading at the resolution of each
// setting, as a real one: every setting gives the same pressure, within the
// last pascal or two of its rounding.
TEST_F(Gy65Read, EveryModeReadsThePressure) {
  for (const auto &[mode, line] : std::vector<std::pair<std::string, std::string>>{
           {"0", "temperature 15.0 °C, pressure 69964 Pa, altitude 3016.74 m (sea level 101325 Pa)"},
           {"1", "temperature 15.0 °C, pressure 69962 Pa, altitude 3016.96 m (sea level 101325 Pa)"},
           {"2", "temperature 15.0 °C, pressure 69963 Pa, altitude 3016.85 m (sea level 101325 Pa)"},
           {"3", "temperature 15.0 °C, pressure 69963 Pa, altitude 3016.85 m (sea level 101325 Pa)"}}) {
    const process::Result r = run({"-m", mode});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, line + "\n") << "mode " << mode;
  }
  // The default is setting 3.
  EXPECT_EQ(run({}).out,
            "temperature 15.0 °C, pressure 69963 Pa, altitude 3016.85 m (sea level 101325 Pa)\n");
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
  std::function<void(Board &)> prepare = nullptr;
  // What the bus may see: requests matching this, and nothing else.
  const char *transfers = ".*";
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
  if (c.prepare)
    c.prepare(board);
  const process::Result r = run(c.args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, c.out);
  const std::regex allowed(c.transfers);
  for (const std::string &line : board.i2c_log())
    EXPECT_TRUE(std::regex_match(line, allowed)) << line;
}

constexpr const char *kCannotContinue = "Error :: Cannot continue\n";
constexpr const char *kMessedUp = "Messed up i2c bus\n";

// Bus 1 denied, and how to get access.
std::string denied(const std::string &device) {
  return "gy65-read: cannot open I2C bus 1 (" + device +
         "): Permission denied; an administrator gives a user access with: adduser USER i2c "
         "(then log in again)\n";
}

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
                 "0x76: writing the register pointer failed: Connection timed out\n",
                 kCannotContinue},
        NotReady{"OtherChipInJson",
                 {"--json"},
                 0x54,
                 {},
                 // Standard output holds records alone: the library's line
                 // goes to standard error, before the tool's.
                 std::string(kCannotContinue) +
                     "gy65-read: no BMP085-family sensor on I2C bus 1 (board/dev/i2c-1) at "
                     "address 0x77: chip id 0x54, expected 0x55\n",
                 ""},
        NotReady{"LowestAddress",
                 {"-a", "0x03"},
                 0x55,
                 {},
                 "gy65-read: no BMP085-family sensor on I2C bus 1 (board/dev/i2c-1) at address "
                 "0x03: writing the register pointer failed: Connection timed out\n",
                 kCannotContinue,
                 nullptr,
                 "addr 0x03|nack 0x03 (read|write)"},
        NotReady{"MissingBus",
                 {"--bus", "5"},
                 0x55,
                 {},
                 std::string(kMessedUp) +
                     "gy65-read: cannot open I2C bus 5 (board/dev/i2c-5): No such file or "
                     "directory; the kernel has no I2C adapter numbered 5\n",
                 kCannotContinue,
                 nullptr,
                 ""},
        NotReady{"BusWithoutPermission",
                 {},
                 0x55,
                 {},
                 std::string(kMessedUp) + denied("board/dev/i2c-1"),
                 kCannotContinue,
                 [](Board &b) { b.deny_i2c(1, true); },
                 ""},
        // Read access alone is no access: the bus is opened for writing too.
        NotReady{"BusReadableButNotWritable",
                 {},
                 0x55,
                 {},
                 std::string(kMessedUp) + denied("board/dev/i2c-1"),
                 kCannotContinue,
                 [](Board &b) { b.deny_i2c_write(1); },
                 ""},
        NotReady{"AdapterWithoutI2cDev",
                 {},
                 0x55,
                 {},
                 std::string(kMessedUp) +
                     "gy65-read: cannot open I2C bus 1 (board/dev/i2c-1): No such file or "
                     "directory; the kernel has adapter i2c-1, but no device file for it: "
                     "modprobe i2c-dev\n",
                 kCannotContinue,
                 [](Board &b) { b.load_i2c_dev(false); },
                 ""},
        // A kernel driver holds the address: nothing goes to the general
        // call address 0x00, and the address is never forced.
        NotReady{"AddressHeldByADriver",
                 {"-j"},
                 0x55,
                 {},
                 std::string(kMessedUp) + kCannotContinue +
                     "gy65-read: address 0x77 on I2C bus 1 (board/dev/i2c-1) is busy: the kernel "
                     "driver bmp280 holds it; to read the sensor here, unbind it first: echo "
                     "1-0077 > board/sys/bus/i2c/drivers/bmp280/unbind\n",
                 "",
                 [](Board &b) { b.bind_i2c_driver(1, 0x77, "bmp280"); },
                 "busy 0x77"},
        NotReady{"OtherAddressHeldOnOtherBus",
                 {"-b", "0", "-a", "0x76"},
                 0x55,
                 {},
                 std::string(kMessedUp) +
                     "gy65-read: address 0x76 on I2C bus 0 (board/dev/i2c-0) is busy: the kernel "
                     "driver at24 holds it; to read the sensor here, unbind it first: echo "
                     "0-0076 > board/sys/bus/i2c/drivers/at24/unbind\n",
                 kCannotContinue,
                 [](Board &b) {
                   b.bind_i2c_driver(1, 0x76, "bmp280");
                   b.bind_i2c_driver(0, 0x76, "at24");
                 },
                 "busy 0x76"},
        NotReady{"CalibrationWithoutTemperature",
                 {"-j"},
                 0x55,
                 without_temperature(),
                 "gy65-read: the sensor on I2C bus 1 (board/dev/i2c-1) at address 0x77 is not "
                 "ready: it did not identify when opened, or its calibration gives no "
                 "temperature\n",
                 ""}),
    rows::Named());

// The same causes where lowio reaches the bus its own way (the platform's
// build, say): the lowio test double, which names its buses "sim/i2c-N" and
// whose faults LOWIO_SIM sets, in place of liblowio.so.0. The tool's sysfs
// is a small tree of the test's.
struct OtherLowioCase {
  const char *name;
  const char *lowio;  // LOWIO_SIM
  std::string err;
  std::string out = kCannotContinue;
  std::vector<std::string> args = {};
  // Made below the tool's sysfs: directories, and "PATH -> TARGET" links.
  std::vector<std::string> sysfs = {};
};

void PrintTo(const OtherLowioCase &c, std::ostream *os) {
  *os << c.name;
}

class OtherLowio : public testing::TestWithParam<OtherLowioCase> {};

TEST_P(OtherLowio, SaysTheCauseThatLowioGives) {
  const OtherLowioCase &c = GetParam();
  process::TempDir dir("gy65-read");
  const std::filesystem::path sys = dir.path() / "board/sys";
  std::filesystem::create_directories(sys);
  for (const std::string &entry : c.sysfs) {
    const size_t arrow = entry.find(" -> ");
    const std::filesystem::path path = sys / entry.substr(0, arrow);
    std::filesystem::create_directories(arrow == std::string::npos ? path : path.parent_path());
    if (arrow != std::string::npos)
      std::filesystem::create_directory_symlink(entry.substr(arrow + 4), path);
  }
  process::Options o;
  o.cwd = dir.path();
  o.env = {"LD_LIBRARY_PATH=" LOWIO_SIM_LIB_DIR, std::string("LOWIO_SIM=") + c.lowio};
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), GY65_READ_PATH);
  const process::Result r = process::run(args, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherLowio,
    testing::Values(
        OtherLowioCase{"UnidentifiedChip", "chipid=0x54",
                       "gy65-read: no BMP085-family sensor on I2C bus 1 (sim/i2c-1) at address "
                       "0x77: chip id 0x54, expected 0x55\n"},
        OtherLowioCase{"AbsentChip", "device=0x76",
                       "gy65-read: no BMP085-family sensor on I2C bus 1 (sim/i2c-1) at address "
                       "0x77: writing the register pointer failed: Remote I/O error\n"},
        // No byte is no identification, not the identification 0x00.
        OtherLowioCase{"ChipIdOfNoBytes", "deliver:read=0",
                       "gy65-read: no BMP085-family sensor on I2C bus 1 (sim/i2c-1) at address "
                       "0x77: reading the chip id failed: Input/output error\n"},
        OtherLowioCase{"DeniedOpen", "fail:init=EACCES",
                       std::string(kMessedUp) + denied("sim/i2c-1")},
        OtherLowioCase{"BusyAddress", "fail:address=EBUSY",
                       std::string(kMessedUp) +
                           "gy65-read: address 0x77 on I2C bus 1 (sim/i2c-1) is busy: the kernel "
                           "driver bmp280 holds it; to read the sensor here, unbind it first: "
                           "echo 1-0077 > board/sys/bus/i2c/drivers/bmp280/unbind\n",
                       kCannotContinue,
                       {},
                       {"bus/i2c/drivers/bmp280",
                        "bus/i2c/devices/1-0077/driver -> ../../../../bus/i2c/drivers/bmp280"}},
        OtherLowioCase{"BusyAddressWithoutSysfs", "fail:address=EBUSY",
                       std::string(kMessedUp) +
                           "gy65-read: address 0x77 on I2C bus 1 (sim/i2c-1) is busy: a kernel "
                           "driver holds it (board/sys/bus/i2c/devices/1-0077/driver: No such "
                           "file or directory)\n"},
        // Whether the kernel has the adapter at all: then only its device
        // file is missing, which the i2c-dev module makes.
        OtherLowioCase{"NoAdapter", "fail:init=ENOENT",
                       std::string(kMessedUp) +
                           "gy65-read: cannot open I2C bus 3 (sim/i2c-3): No such file or "
                           "directory; the kernel has no I2C adapter numbered 3\n",
                       kCannotContinue,
                       {"-b", "3"},
                       {"class/i2c-adapter/i2c-0"}},
        // A look-up that fails otherwise tells nothing about the adapter.
        OtherLowioCase{"AdapterLookupFails", "fail:init=ENOENT",
                       std::string(kMessedUp) +
                           "gy65-read: cannot open I2C bus 3 (sim/i2c-3): No such file or "
                           "directory; whether the kernel has adapter i2c-3 is not known: "
                           "board/sys/class/i2c-adapter/i2c-3: Too many levels of symbolic "
                           "links\n",
                       kCannotContinue,
                       {"-b", "3"},
                       {"class/i2c-adapter/i2c-3 -> i2c-3"}},
        OtherLowioCase{"AdapterWithoutDeviceFile", "fail:init=ENOENT",
                       std::string(kMessedUp) +
                           "gy65-read: cannot open I2C bus 3 (sim/i2c-3): No such file or "
                           "directory; the kernel has adapter i2c-3, but no device file for it: "
                           "modprobe i2c-dev\n",
                       kCannotContinue,
                       {"-b", "3"},
                       {"class/i2c-adapter/i2c-3"}}),
    rows::Named());

// The divisor of the compensation may vanish at one end of the raw range
// alone: the chip identified, and every other raw temperature reads.
TEST_F(Gy65Read, DivisorZeroAtOneEndOfTheRangeStillReads) {
  for (const auto &[name, ac5, ac6, md] : std::vector<std::tuple<const char *, uint16_t, uint16_t,
                                                                 int16_t>>{
           {"AC6 = 0, MD = 0: at raw 0", 32757, 0, 0},
           {"AC5 = 32768, AC6 = 32767, MD = -32768: at raw 0xFFFF", 32768, 32767, -32768}}) {
    sensor::Bmp085Calibration c = sensor::kDatasheetCalibration;
    c.ac5 = ac5;
    c.ac6 = ac6;
    c.md = md;
    board.set_sensor_calibration(c);
    const process::Result r = run({"-j", "-m", "0"});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out.find("null"), std::string::npos) << name << ": " << r.out;
  }
}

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
                        "TextWithoutPressure", sensor::without_pressure(), {"-m", "0"}, "", kNoPressure},
                    Resultless{"JsonKeepsNulls",
                               sensor::without_pressure(),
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

// The exposition's samples by metric name, each checked to follow its own
// HELP and TYPE gauge lines and to carry the sensor's labels; the value of
// a sample that breaks any of that is "malformed".
std::map<std::string, std::string> samples(const std::string &text, const std::string &labels) {
  std::map<std::string, std::string> found;
  std::istringstream in(text);
  std::string help, type;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("# HELP ")) {
      help = line.substr(7, line.find(' ', 7) - 7);
    } else if (line.starts_with("# TYPE ")) {
      type = line.substr(7);
    } else {
      const std::string name = line.substr(0, line.find('{'));
      std::string prefix = name;
      prefix.append("{").append(labels).append("} ");
      const bool ok = help == name && type == name + " gauge" && line.starts_with(prefix);
      found[name] = ok ? line.substr(prefix.size()) : "malformed";
    }
  }
  return found;
}

// The value of @key in a JSON line of gy65-read.
std::string json_value(const std::string &line, const std::string &key) {
  const std::string quoted = "\"" + key + "\":";
  const size_t at = line.find(quoted);
  if (at == std::string::npos)
    return "absent";
  const size_t begin = at + quoted.size();
  return line.substr(begin, line.find_first_of(",}", begin) - begin);
}

constexpr const char *kUp =
    "# HELP gy65_up Whether the last reading of the GY-65 sensor had a result (1) or not (0).\n"
    "# TYPE gy65_up gauge\n";
const std::string kDown = std::string(kUp) + "gy65_up{bus=\"1\",address=\"0x77\"} 0\n";

TEST_F(Gy65Read, ExpositionOfAReading) {
  board.set_sensor_raw(27898, 257737);
  const process::Result r = run({"--prometheus", "-A", "540"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(kUp) +
                       "gy65_up{bus=\"1\",address=\"0x77\"} 1\n"
                       "# HELP gy65_temperature_celsius Temperature measured by the GY-65 sensor.\n"
                       "# TYPE gy65_temperature_celsius gauge\n"
                       "gy65_temperature_celsius{bus=\"1\",address=\"0x77\"} 15.0\n"
                       "# HELP gy65_pressure_pascals Air pressure measured by the GY-65 sensor.\n"
                       "# TYPE gy65_pressure_pascals gauge\n"
                       "gy65_pressure_pascals{bus=\"1\",address=\"0x77\"} 95000\n"
                       "# HELP gy65_sealevel_pressure_pascals Air pressure at the GY-65 sensor "
                       "reduced to sea level for its known altitude.\n"
                       "# TYPE gy65_sealevel_pressure_pascals gauge\n"
                       "gy65_sealevel_pressure_pascals{bus=\"1\",address=\"0x77\"} 101319\n");
}

// The gauges hold the very digits that --json gives for the same reading,
// at every setting, on another bus and address, and the sea-level gauge
// comes with -A alone.
TEST_F(Gy65Read, ExpositionHasTheValuesOfJson) {
  board.set_sensor_raw(30500, 257737);
  for (const std::string mode : {"0", "1", "2", "3"}) {
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{}, {"-A", "540"}, {"-A", "30000"}, {"-p", "95000"}}) {
      std::vector<std::string> args{"-m", mode, "-b", "0"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<std::string> json_args = args, exposition_args = args;
      json_args.push_back("--json");
      exposition_args.push_back("--prometheus");
      const process::Result json = run(json_args);
      const process::Result exposition = run(exposition_args);
      const std::string what =
          "-m " + mode + (extra.empty() ? "" : " " + extra[0] + " " + extra[1]);
      ASSERT_EQ(json.status, 0) << what << json.err;
      EXPECT_EQ(exposition.status, 0) << what << exposition.err;
      std::map<std::string, std::string> want{
          {"gy65_up", "1"},
          {"gy65_temperature_celsius", json_value(json.out, "temperature_c")},
          {"gy65_pressure_pascals", json_value(json.out, "pressure_pa")}};
      if (!extra.empty() && extra[0] == "-A")
        want["gy65_sealevel_pressure_pascals"] = json_value(json.out, "sealevel_pa");
      EXPECT_EQ(samples(exposition.out, "bus=\"0\",address=\"0x77\""), want) << what;
    }
  }
  const process::Result r = run({"--prometheus", "-a", "0x76"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(samples(r.out, "bus=\"1\",address=\"0x76\""),
            (std::map<std::string, std::string>{{"gy65_up", "0"}}));
}

// A run's outcome: the board made so, the options that go with it, and its
// exit status.
struct Outcome {
  const char *name;
  std::function<void(Board &)> prepare;
  std::vector<std::string> args;
  int status;
};

// A reading without a result leaves no number behind: gy65_up 0 alone, the
// status of today, the library's line on standard error.

TEST_F(Gy65Read, FailedReadingIsGy65UpZeroAlone) {
  const std::vector<Outcome> cases{
      {"not identified", [](Board &b) { b.set_sensor_chip_id(0x54); }, {}, 1},
      {"no temperature calibration",
       [](Board &b) { b.set_sensor_calibration(without_temperature()); },
       {},
       1},
      {"no pressure", [](Board &b) { b.set_sensor_calibration(sensor::without_pressure()); }, {}, 3},
      {"sea level beyond range", [](Board &) {}, {"-A", "50000", "-m", "0"}, 3}};
  for (const Outcome &c : cases) {
    Board fresh;
    c.prepare(fresh);
    std::vector<std::string> args{GY65_READ_PATH, "--prometheus"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const process::Result r = process::run(args, options(fresh));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, kDown) << c.name;
    EXPECT_NE(r.err.find("gy65-read: "), std::string::npos) << c.name << ": " << r.err;
  }
  board.set_sensor_chip_id(0x54);
  EXPECT_EQ(run({"--prometheus"}).err, std::string(kCannotContinue) +
                                           "gy65-read: no BMP085-family sensor on I2C bus 1 "
                                           "(board/dev/i2c-1) at address 0x77: chip id 0x54, "
                                           "expected 0x55\n");
}

// -o replaces the file whole at each reading: a reader that opens it again
// and again while readings are written, the values changing between them,
// finds one whole exposition each time; a failed reading replaces it too.
TEST_F(Gy65Read, OutputFileIsReplacedWhole) {
  const std::string dir = board.dir() + "/textfile", file = dir + "/gy65.prom";
  std::filesystem::create_directory(dir);
  std::set<std::string> whole;
  // Only the raw pressure changes: each reading reads it once, so that every
  // reading is one of these two.
  for (const uint32_t up : {190744u, 257737u}) {
    board.set_sensor_raw(27898, up);
    whole.insert(run({"--prometheus", "-m", "0"}).out);
  }
  board.set_sensor_raw(27898, 190744);
  auto writer = start({"--prometheus", "-m", "0", "-n", "0", "-i", "0", "-o", file});
  ASSERT_TRUE(process::wait_until([&] { return std::filesystem::exists(file); }, 10s));
  std::atomic<bool> stop = false;
  std::thread flip([&] {
    for (int i = 0; !stop; ++i) {
      board.set_sensor_raw(27898, i % 2 ? 257737u : 190744u);
      std::this_thread::sleep_for(2ms);
    }
  });
  int whole_reads = 0;
  std::string part;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = process::read_file(file);
    if (whole.contains(text))
      ++whole_reads;
    else if (part.empty())
      part = "'" + text + "'";
  }
  stop = true;
  flip.join();
  EXPECT_TRUE(writer->running()) << writer->err();
  writer->kill(SIGTERM);
  ASSERT_TRUE(writer->wait_exit());
  EXPECT_EQ(whole_reads, 3000) << "a read found a part of a file: " << part;

  // Readable by the exporter's user. A reader that opened the file before
  // the next reading keeps the whole old one (a file written in place would
  // change under it); a failed reading replaces it too.
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  const int before = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(before, 0);
  char old[1024];
  const ssize_t old_size = pread(before, old, sizeof(old), 0);
  board.set_sensor_chip_id(0x54);
  const process::Result r = run({"--prometheus", "-o", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(process::read_file(file), kDown);
  char kept[1024];
  const ssize_t kept_size = pread(before, kept, sizeof(kept), 0);
  close(before);
  ASSERT_GT(old_size, 0);
  EXPECT_EQ(std::string(kept, static_cast<size_t>(std::max<ssize_t>(kept_size, 0))),
            std::string(old, static_cast<size_t>(old_size)));
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"gy65.prom"});
}

// A file that cannot be replaced is an error of its own, status 4, named
// with its step; no earlier reading stays in its place.
TEST_F(Gy65Read, OutputFileThatCannotBeReplaced) {
  process::Result r = run({"--prometheus", "-o", "missing/gy65.prom"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err,
            "gy65-read: cannot replace missing/gy65.prom (create): No such file or directory\n");
  // A name that fits, whose temporary name beside it does not.
  const std::string name(250, 'g');
  std::filesystem::create_directory(board.dir() + "/long");
  const std::string file = board.dir() + "/long/" + name;
  write_file(file, "an earlier reading\n");
  r = run({"-j", "-o", "long/" + name});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "gy65-read: cannot replace long/" + name + " (create): File name too long\n");
  EXPECT_FALSE(std::filesystem::exists(file));
}

// -o replaces a regular file alone: what else stands at the path is refused
// before the sensor is read, and stays as it was.
TEST_F(Gy65Read, OutputRefusesWhatIsNotARegularFile) {
  const std::filesystem::path dir = board.dir() + "/out";
  std::filesystem::create_directory(dir);
  write_file(dir / "reading", "an earlier reading\n");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  std::filesystem::create_directory(dir / "folder");
  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket").string();
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
  close(sock);
  std::filesystem::create_symlink("/dev/null", dir / "null");
  std::filesystem::create_symlink("fifo", dir / "to-fifo");
  std::filesystem::create_symlink("folder", dir / "to-folder");
  std::filesystem::create_symlink("reading", dir / "to-reading");
  std::filesystem::create_symlink("nowhere", dir / "dangling");
  std::vector<std::pair<std::string, std::string>> cases{
      {"fifo", "a FIFO"},
      {"folder", "a directory"},
      {"socket", "a socket"},
      {"null", "a symbolic link"},
      {"to-fifo", "a symbolic link"},
      {"to-folder", "a symbolic link"},
      {"to-reading", "a symbolic link"},
      {"dangling", "a symbolic link"}};
  // A device of its own where the test may make one.
  if (geteuid() == 0 && mknod((dir / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    cases.emplace_back("device", "a character device");
  const auto kinds = [&] {
    std::map<std::string, std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      found[entry.path().filename()] =
          std::to_string(static_cast<int>(entry.symlink_status().type()));
    return found;
  };
  const std::map<std::string, std::string> before = kinds();
  for (const auto &[name, kind] : cases) {
    for (const char *format : {"--prometheus", "--json"}) {
      const process::Result r = run({format, "-o", "out/" + name});
      EXPECT_EQ(r.status, 2) << name;
      std::string want = "gy65-read: refusing -o out/";
      want.append(name).append(": it is ").append(kind);
      EXPECT_EQ(r.err, want + ", not a regular file\nTry 'gy65-read --help'.\n");
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(kinds(), before);
  EXPECT_EQ(process::read_file(dir / "reading"), "an earlier reading\n");
  EXPECT_TRUE(board.i2c_log().empty());
}

// "-o -" is standard output, as without -o.
TEST_F(Gy65Read, OutputDashIsStandardOutput) {
  for (const char *format : {"--prometheus", "--json", "-m"}) {
    std::vector<std::string> args{format};
    if (args[0] == "-m")
      args.push_back("0");
    const process::Result plain = run(args);
    args.insert(args.end(), {"-o", "-"});
    const process::Result dash = run(args);
    EXPECT_EQ(dash.status, 0) << format << dash.err;
    EXPECT_EQ(dash.out, plain.out) << format;
    EXPECT_FALSE(std::filesystem::exists(board.dir() + "/-"));
  }
}

// What -o leaves is what this run found, in every format and for every
// outcome: the file holds what standard output gets for the last reading,
// and where that is nothing (no sensor ready, or a text line left out) the
// file is gone, never an earlier run's reading.
TEST_F(Gy65Read, OutputFileSaysWhatThisRunFound) {
  const std::vector<Outcome> outcomes{
      {"reading", [](Board &) {}, {}, 0},
      {"not identified", [](Board &b) { b.set_sensor_chip_id(0x54); }, {}, 1},
      {"no bus", [](Board &) {}, {"-b", "5"}, 1},
      {"no such adapter", [](Board &) {}, {"-b", "CP2110"}, 1},
      {"no pressure", [](Board &b) { b.set_sensor_calibration(sensor::without_pressure()); }, {}, 3},
      {"second reading without result",
       [](Board &) {},
       {"-n", "2", "-i", "0", "-A", "50000"},
       3}};
  for (const Outcome &o : outcomes) {
    for (const std::vector<std::string> &format :
         {std::vector<std::string>{}, {"--json"}, {"--prometheus"}}) {
      Board fresh;
      o.prepare(fresh);
      std::vector<std::string> args{GY65_READ_PATH, "-m", "0"};
      args.insert(args.end(), format.begin(), format.end());
      args.insert(args.end(), o.args.begin(), o.args.end());
      const std::string what = std::string(o.name) + (format.empty() ? " (text)" : " " + format[0]);
      if (!format.empty() && format[0] == "--prometheus" && o.args.size() > 1 && o.args[0] == "-n")
        continue;  // several expositions go to a file alone: below
      const process::Result plain = process::run(args, options(fresh));
      ASSERT_EQ(plain.status, o.status) << what << plain.err;
      const std::string file = fresh.dir() + "/gy65.out";
      write_file(file, "an earlier reading\n");
      args.insert(args.end(), {"-o", "gy65.out"});
      const process::Result r = process::run(args, options(fresh));
      EXPECT_EQ(r.status, o.status) << what << r.err;
      // In text mode the library's own line stays on standard output: it is
      // no reading.
      std::string last = plain.out;
      const std::string library = last.starts_with(kCannotContinue) ? kCannotContinue : "";
      last.erase(0, library.size());
      EXPECT_EQ(r.out, library) << what;
      EXPECT_EQ(r.err, plain.err) << what;
      // The last reading of several: each line of the plain run is one.
      if (!format.empty() && format[0] == "--json" && o.args.size() > 1 && o.args[0] == "-n")
        last = last.substr(last.find('\n') + 1);
      if (last.empty())
        EXPECT_FALSE(std::filesystem::exists(file)) << what << ": " << process::read_file(file);
      else
        EXPECT_EQ(process::read_file(file), last) << what;
    }
  }
  // Expositions one after another into the file: the last one, whole.
  board.set_sensor_calibration(sensor::without_pressure());
  const process::Result r = run({"--prometheus", "-n", "2", "-i", "0", "-o", "gy65.prom"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(process::read_file(board.dir() + "/gy65.prom"), kDown);
}

// One exposition is one reading: a second one after it on the same stream
// repeats its metric names, which Prometheus refuses as a whole.
TEST_F(Gy65Read, SeveralExpositionsNeedAFile) {
  for (const std::string count : {"2", "0"}) {
    const process::Result r = run({"--prometheus", "-n", count, "-i", "0"});
    EXPECT_EQ(r.status, 2) << count;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "gy65-read: --prometheus gives one reading on standard output: -n other than 1 "
              "needs -o FILE, which each reading replaces\nTry 'gy65-read --help'.\n");
    EXPECT_EQ(run({"--prometheus", "-n", count, "-i", "0", "-o", "-"}).status, 2) << count;
  }
  EXPECT_TRUE(board.i2c_log().empty());
  const process::Result r = run({"--prometheus", "-n", "3", "-i", "0", "-o", "gy65.prom"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(samples(process::read_file(board.dir() + "/gy65.prom"), "bus=\"1\",address=\"0x77\"")
                .at("gy65_up"),
            "1");
}

// What gy65-read writes, Prometheus' own checker takes: a reading, one
// without result, a bus named by its adapter (blanks and quotes in a label).
TEST_F(Gy65Read, PromtoolTakesTheExposition) {
  VELMAR_NEEDS_TOOL(VELMAR_PROMTOOL, "promtool");
  board.set_i2c_name(0, "SMBus \"I801\" adapter\\at efa0");
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--prometheus"},
        {"--prometheus", "-A", "540"},
        {"--prometheus", "-a", "0x76"},
        {"--prometheus", "-b", "SMBus \"I801\" adapter\\at efa0"},
        {"--prometheus", "-b", "CP2110"}}) {
    const process::Result r = run(args);
    ASSERT_NE(r.out, "") << args.back() << r.err;
    const std::string file = board.dir() + "/metrics";
    write_file(file, r.out);
    const process::Result check = process::run(
        {"/bin/sh", "-c", std::string(VELMAR_PROMTOOL) + " check metrics < " + file});
    EXPECT_EQ(check.status, 0) << args.back() << "\n" << r.out << check.out << check.err;
    EXPECT_EQ(check.out + check.err, "") << args.back();
  }
}

// A USB bridge gets a new bus number each time it is plugged: -b also takes
// the adapter's name, as i2c-tools do, and the exposition is labelled with
// what -b gave.
TEST_F(Gy65Read, BusByItsAdapterName) {
  process::Result r = run({"-b", "CP2112 SMBus Bridge on hidraw0", "-m", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "temperature 15.0 °C, pressure 69964 Pa, altitude 3016.74 m (sea level 101325 Pa)\n");
  r = run({"-b", "CP2112 SMBus Bridge on hidraw0", "--prometheus"});
  EXPECT_EQ(samples(r.out, "bus=\"CP2112 SMBus Bridge on hidraw0\",address=\"0x77\"").at("gy65_up"),
            "1")
      << r.out;
  // Which bus it took shows where the other cannot be opened.
  board.deny_i2c(0, true);
  r = run({"--bus=SMBus I801 adapter at efa0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot open I2C bus 0 (board/dev/i2c-0): Permission denied"),
            std::string::npos)
      << r.err;
}

// Named or numbered, the bus fails for the same cause: the adapters are
// there without i2c-dev, whose device files alone are missing.
TEST_F(Gy65Read, BusByNameFailsAsByNumber) {
  struct Cause {
    const char *name;
    std::function<void(Board &)> prepare;
  };
  const std::vector<Cause> causes{
      {"without i2c-dev", [](Board &b) { b.load_i2c_dev(false); }},
      {"denied", [](Board &b) { b.deny_i2c(1, true); }},
      {"driver at the address", [](Board &b) { b.bind_i2c_driver(1, 0x77, "bmp280"); }}};
  for (const Cause &cause : causes) {
    const char *name = cause.name;
    Board fresh;
    cause.prepare(fresh);
    const process::Result by_number =
        process::run({GY65_READ_PATH, "-b", "1", "--prometheus"}, options(fresh));
    const process::Result by_name = process::run(
        {GY65_READ_PATH, "-b", "CP2112 SMBus Bridge on hidraw0", "--prometheus"}, options(fresh));
    EXPECT_EQ(by_number.status, 1) << name;
    EXPECT_EQ(by_name.status, 1) << name;
    EXPECT_EQ(by_name.err, by_number.err) << name;
    EXPECT_EQ(samples(by_name.out, "bus=\"CP2112 SMBus Bridge on hidraw0\",address=\"0x77\""),
              (std::map<std::string, std::string>{{"gy65_up", "0"}}))
        << name;
  }
}

// An adapter that no bus has may yet come (a bridge plugged in): the sensor
// is not ready, status 1, with gy65_up 0 labelled by that name. Several
// adapters of one name are the operator's to tell apart: status 2.
TEST_F(Gy65Read, AbsentOrAmbiguousAdapterName) {
  process::Result r = run({"-b", "CP2112"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string absent =
      "gy65-read: no I2C adapter named 'CP2112' is present (adapters present: i2c-0 'SMBus I801 "
      "adapter at efa0', i2c-1 'CP2112 SMBus Bridge on hidraw0')\n";
  EXPECT_EQ(r.err, absent);
  r = run({"-b", "CP2112", "--prometheus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, absent);
  EXPECT_EQ(samples(r.out, "bus=\"CP2112\",address=\"0x77\""),
            (std::map<std::string, std::string>{{"gy65_up", "0"}}));
  // Without i2c-dev the adapters are still found.
  board.load_i2c_dev(false);
  EXPECT_EQ(run({"-b", "CP2112"}).err, absent);
  board.load_i2c_dev(true);
  board.set_i2c_name(0, "CP2112 SMBus Bridge on hidraw0");
  r = run({"-b", "CP2112 SMBus Bridge on hidraw0", "--prometheus"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "gy65-read: more than one I2C adapter is named 'CP2112 SMBus Bridge on hidraw0' "
            "(adapters present: i2c-0 'CP2112 SMBus Bridge on hidraw0', i2c-1 'CP2112 SMBus "
            "Bridge on hidraw0')\n");
  EXPECT_TRUE(board.i2c_log().empty());
}

// Where sysfs cannot be read, the message says so, not that no adapter has
// the name.
TEST(Gy65ReadSysfs, AdapterThatCannotBeLookedUp) {
  process::TempDir dir("gy65-read");
  const std::filesystem::path adapters = dir.path() / "board/sys/class/i2c-adapter";
  std::filesystem::create_directories(adapters / "i2c-0/name");  // a folder: EISDIR
  process::Options o;
  o.cwd = dir.path();
  o.env = {"LD_LIBRARY_PATH=" LOWIO_SIM_LIB_DIR};
  const process::Result r = process::run({GY65_READ_PATH, "-b", "CP2112", "--prometheus"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "gy65-read: cannot look up the I2C adapter named 'CP2112': "
            "board/sys/class/i2c-adapter/i2c-0/name: Is a directory\n");
  EXPECT_NE(r.out.find("gy65_up{bus=\"CP2112\",address=\"0x77\"} 0\n"), std::string::npos);
}

// systemd stops the service with SIGTERM, maybe while a reading replaces
// the file: the signal waits until the synced temporary file is renamed, so
// that neither a temporary file is left nor the name holds what the disk
// may not have. strace holds the program in its fsync while the signal comes.
TEST_F(Gy65Read, StopDuringTheReplacementLeavesTheWholeReading) {
  VELMAR_NEEDS_STRACE();
  const std::string dir = board.dir() + "/textfile", trace = board.dir() + "/trace";
  std::filesystem::create_directory(dir);
  process::Options o = options(board);
  o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  process::Process p({VELMAR_STRACE, "-o", trace, "-e", "trace=fsync,rename,renameat,renameat2",
                      "-e", "inject=fsync:delay_enter=1500000", GY65_READ_PATH, "--prometheus",
                      "-o", "textfile/gy65.prom"},
                     o);
  ASSERT_TRUE(process::wait_until(
      [&] { return process::read_file(trace).find("fsync(") != std::string::npos; }, 10s))
      << "no fsync before the rename: " << process::read_file(trace) << p.err();
  // The program is strace's one child.
  std::string children = process::read_file("/proc/" + std::to_string(p.pid()) + "/task/" +
                                            std::to_string(p.pid()) + "/children");
  ASSERT_NE(children, "");
  ASSERT_EQ(kill(std::stoi(children), SIGTERM), 0);
  ASSERT_TRUE(p.wait_exit());
  const std::string calls = process::read_file(trace);
  EXPECT_LT(calls.find("fsync("), calls.find("rename")) << calls;
  EXPECT_NE(calls.find("killed by SIGTERM"), std::string::npos) << calls;
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"gy65.prom"});
  EXPECT_EQ(samples(process::read_file(dir + "/gy65.prom"), "bus=\"1\",address=\"0x77\"")
                .at("gy65_up"),
            "1");
}

// With -n 0 the readings go on until a signal ends the tool.
TEST_F(Gy65Read, CountZeroReadsUntilStopped) {
  auto p = start({"-n", "0", "-i", "0", "-m", "0", "--json"});
  const std::string line =
      "{\"temperature_c\":15.0,\"pressure_pa\":69964,\"altitude_m\":3016.74,\"sealevel_pa\":101325}"
      "\n";
  EXPECT_TRUE(p->wait_out(line + line + line + line + line)) << p->out() << p->err();
  EXPECT_TRUE(p->running());
  p->kill(SIGTERM);
  ASSERT_TRUE(p->wait_exit());
  EXPECT_EQ(p->term_signal(), SIGTERM);
}

// Each reading reaches a reader on a pipe as it is taken, not at the end.
TEST_F(Gy65Read, EachReadingIsFlushedAsItIsTaken) {
  for (const std::vector<std::string> &mode : {std::vector<std::string>{}, {"--json"}}) {
    std::vector<std::string> args{"-n", "2", "-i", "60", "-m", "0"};
    args.insert(args.end(), mode.begin(), mode.end());
    auto p = start(args);
    EXPECT_TRUE(p->wait_out("\n")) << "nothing read while it runs" << (mode.empty() ? "" : " (json)");
    EXPECT_TRUE(p->running());
    p->kill(SIGTERM);
    EXPECT_TRUE(p->wait_exit());
  }
}

// A reading without result is not forgotten when a later one succeeds.
TEST_F(Gy65Read, EarlierFailedReadingDecidesTheStatus) {
  sensor::Bmp085Calibration c = sensor::kDatasheetCalibration;
  c.ac6 = 27898;  // no B5 for the raw temperature 27898, one for any other
  c.md = 0;
  board.set_sensor_calibration(c);
  board.set_sensor_raw(27898, 190744);
  auto p = start({"-n", "2", "-i", "1", "--json"});
  const std::string failed =
      "{\"temperature_c\":null,\"pressure_pa\":null,\"altitude_m\":null,\"sealevel_pa\":101325}\n";
  ASSERT_TRUE(p->wait_out(failed)) << p->out() << p->err();
  board.set_sensor_raw(30000, 190744);
  ASSERT_TRUE(p->wait_exit());
  EXPECT_EQ(p->exit_status(), 3);
  ASSERT_EQ(std::count(p->out().begin(), p->out().end(), '\n'), 2) << p->out();
  const std::string second = p->out().substr(failed.size());
  EXPECT_EQ(second.find("null"), std::string::npos) << second;
}

// The pause between readings is the one -i gives, and there is none after
// the last: the sleeps the tool asks the kernel for, as strace shows them
// (the sensor's conversion waits are milliseconds).
TEST_F(Gy65Read, PausesAsLongAsTheIntervalSays) {
  VELMAR_NEEDS_STRACE();
  for (const auto &[interval, request] : std::vector<std::pair<std::string, std::string>>{
           {"0.25", "{tv_sec=0, tv_nsec=250000000}"}, {"1.5", "{tv_sec=1, tv_nsec=500000000}"}}) {
    const std::string trace = board.dir() + "/sleeps";
    process::Options o = options(board);
    o.env.push_back("ASAN_OPTIONS=detect_leaks=0");  // LeakSanitizer does not run under ptrace
    const process::Result r =
        process::run({VELMAR_STRACE, "-o", trace, "-e", "trace=nanosleep,clock_nanosleep",
                      GY65_READ_PATH, "-n", "3", "-i", interval, "-m", "0"},
                     o);
    EXPECT_EQ(r.status, 0) << r.err;
    int pauses = 0, others = 0;
    for (const std::string &line : process::read_lines(trace)) {
      if (line.find("nanosleep(") == std::string::npos)
        continue;
      if (line.find(request) != std::string::npos)
        ++pauses;
      else if (line.find("{tv_sec=0, tv_nsec=5000000}") == std::string::npos)
        ++others;  // anything but the 5 ms conversion waits of setting 0
    }
    EXPECT_EQ(pauses, 2) << "-i " << interval << ": " << process::read_file(trace);
    EXPECT_EQ(others, 0) << process::read_file(trace);
  }
}

TEST_F(Gy65Read, Version) {
  const process::Result r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "gy65-read " PROJECT_VERSION "\n");
  EXPECT_TRUE(board.i2c_log().empty());
}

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
                                               {"-n", "-1"},
                                               {"-a", "0x02"},
                                               {"-i", "-0.5"},
                                               {"-i", "86400.5"},
                                               {"-b", "-1"},
                                               {"-b", "2x"},
                                               {"-b", ""},
                                               {"-b", std::string(256, 'x')},
                                               // Alternatives: one gives the other.
                                               {"-A", "540", "-p", "95000"},
                                               {"--sealevel=95000", "--altitude=540"},
                                               {"--json", "--prometheus"},
                                               {"-o", ""},
                                               {"--frobnicate"},
                                               {"extra"}}) {
    r = run(args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_NE(r.err.find("Try 'gy65-read --help'."), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(board.i2c_log().empty());
}

}  // namespace
