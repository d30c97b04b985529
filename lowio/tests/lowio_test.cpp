// Tests of lowio through real i2c-dev system calls, against boardsim's bus
// files: this build of lowio opens "board/dev/i2c-N" relative to the working
// directory, so each test works inside the simulated board's directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <functional>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <lowio/i2c.h>
#include <testsupport/boardsim.hpp>
#include <testsupport/rows.hpp>

using namespace testsupport;

namespace {

using boardsim::Board;

// Works inside @dir for the life of the object.
class InDirectory {
 public:
  explicit InDirectory(const std::string &dir) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd))
      old_ = cwd;
    if (chdir(dir.c_str()) != 0)
      throw std::runtime_error("chdir " + dir);
  }
  ~InDirectory() {
    if (!old_.empty() && chdir(old_.c_str()) != 0)
      ADD_FAILURE() << "cannot return to " << old_;
  }
  InDirectory(const InDirectory &) = delete;
  InDirectory &operator=(const InDirectory &) = delete;

 private:
  std::string old_;
};

// A mounted board with the working directory inside it.
class LowioTest : public testing::Test {
 protected:
  Board board_;
  InDirectory cwd_{board_.dir()};
};

constexpr uint8_t kUntouched = 0xA5;

// The descriptor of @path in this process, or -1.
int descriptor_of(const std::string &path) {
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == path)
      return std::stoi(entry.path().filename().string());
  }
  return -1;
}

// Every call gives the open's own error, the transfers before their other
// checks: what tells a caller why the bus is not there.
TEST_F(LowioTest, UnopenableBusYieldsAHandleWhoseCallsFail) {
  board_.deny_i2c(1, true);
  for (const auto &[bus, error] : std::vector<std::pair<int, int>>{{7, ENOENT}, {1, EACCES}}) {
    SCOPED_TRACE(bus);
    lowio_i2c_context *ctx = lowio_i2c_init(bus);  // the board has buses 0 and 1
    std::array<uint8_t, 4> buf;
    buf.fill(kUntouched);
    EXPECT_EQ(lowio_i2c_read(ctx, buf.data(), 0), -error);  // before any selection
    EXPECT_EQ(lowio_i2c_address(ctx, 0x77), -error);
    EXPECT_EQ(lowio_i2c_write_byte(ctx, 0xD0), -error);
    const uint8_t data[2] = {0xF4, 0x2E};
    EXPECT_EQ(lowio_i2c_write(ctx, data, 2), -error);
    EXPECT_EQ(lowio_i2c_read(ctx, buf.data(), 2), -error);
    // Bad buffers too: the bus's error comes before any other check.
    EXPECT_EQ(lowio_i2c_write(ctx, nullptr, 1), -error);
    EXPECT_EQ(lowio_i2c_write(ctx, data, -1), -error);
    EXPECT_EQ(lowio_i2c_read(ctx, nullptr, 1), -error);
    EXPECT_EQ(lowio_i2c_read(ctx, buf.data(), -1), -error);
    EXPECT_EQ(buf, (std::array<uint8_t, 4>{kUntouched, kUntouched, kUntouched, kUntouched}));
    EXPECT_EQ(lowio_i2c_stop(ctx), 0);
  }
  // A bus that can be read but not written cannot be used: it is opened
  // for both.
  board_.deny_i2c_write(0);
  lowio_i2c_context *ctx = lowio_i2c_init(0);
  EXPECT_EQ(lowio_i2c_address(ctx, 0x77), -EACCES);
  EXPECT_EQ(lowio_i2c_stop(ctx), 0);
  EXPECT_TRUE(board_.i2c_log().empty());
}

// The path that lowio_i2c_init() opens, for the messages that name it.
TEST_F(LowioTest, DevicePathIsTheOneOpened) {
  char path[32];
  EXPECT_EQ(lowio_i2c_device_path(1, path, sizeof(path)), 15);
  EXPECT_STREQ(path, "board/dev/i2c-1");
  EXPECT_EQ(lowio_i2c_device_path(12345, path, sizeof(path)), 19);
  EXPECT_STREQ(path, "board/dev/i2c-12345");
  // Cut short, it would name another file: none at all.
  EXPECT_EQ(lowio_i2c_device_path(12345, path, 19), -ENAMETOOLONG);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(lowio_i2c_device_path(1, path, 0), -ENAMETOOLONG);
  EXPECT_EQ(lowio_i2c_device_path(1, nullptr, 0), -EINVAL);
}

TEST_F(LowioTest, NullHandleIsTakenWithoutFault) {
  std::array<uint8_t, 2> buf{kUntouched, kUntouched};
  EXPECT_EQ(lowio_i2c_address(nullptr, 0x77), -EINVAL);
  EXPECT_LT(lowio_i2c_write_byte(nullptr, 0xD0), 0);
  EXPECT_LT(lowio_i2c_write(nullptr, buf.data(), 2), 0);
  EXPECT_LT(lowio_i2c_read(nullptr, buf.data(), 2), 0);
  EXPECT_EQ(buf, (std::array<uint8_t, 2>{kUntouched, kUntouched}));
  EXPECT_EQ(lowio_i2c_stop(nullptr), 0);
}

TEST_F(LowioTest, AddressOutsideTheSevenBitRangeIsRefusedBeforeTheBus) {
  lowio_i2c_context *ctx = lowio_i2c_init(1);
  ASSERT_NE(ctx, nullptr);
  for (int address : {0x00, 0x02, 0x78, 0x7F, 0x80, 0x100, -1, INT_MIN}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(lowio_i2c_address(ctx, address), -EINVAL);
  }
  EXPECT_TRUE(board_.i2c_log().empty());
  EXPECT_EQ(lowio_i2c_address(ctx, 0x03), 0);
  EXPECT_EQ(lowio_i2c_address(ctx, 0x77), 0);
  EXPECT_EQ(board_.i2c_log(), (std::vector<std::string>{"addr 0x03", "addr 0x77"}));
  EXPECT_EQ(lowio_i2c_stop(ctx), 0);
}

TEST_F(LowioTest, TransfersReachTheSensorOneSystemCallEach) {
  lowio_i2c_context *ctx = lowio_i2c_init(1);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(lowio_i2c_address(ctx, 0x77), 0);

  uint8_t id = 0;
  EXPECT_EQ(lowio_i2c_write_byte(ctx, 0xD0), 0);
  EXPECT_EQ(lowio_i2c_read(ctx, &id, 1), 1);
  EXPECT_EQ(id, 0x55);

  // The calibration words, high byte first, from 0xAA.
  const sensor::Bmp085Calibration &c = sensor::kDatasheetCalibration;
  std::vector<uint8_t> expected;
  for (int word : {int{c.ac1}, int{c.ac2}, int{c.ac3}, int{c.ac4}, int{c.ac5}, int{c.ac6},
                   int{c.b1}, int{c.b2}, int{c.mb}, int{c.mc}, int{c.md}}) {
    expected.push_back(static_cast<uint8_t>((word >> 8) & 0xFF));
    expected.push_back(static_cast<uint8_t>(word & 0xFF));
  }
  std::vector<uint8_t> calibration(22);
  EXPECT_EQ(lowio_i2c_write_byte(ctx, 0xAA), 0);
  EXPECT_EQ(lowio_i2c_read(ctx, calibration.data(), 22), 22);
  EXPECT_EQ(calibration, expected);

  // A conversion command and its result.
  board_.set_sensor_raw(0x6C, 0);
  const uint8_t command[2] = {0xF4, 0x2E};
  EXPECT_EQ(lowio_i2c_write(ctx, command, 2), 0);
  uint8_t result[2] = {};
  EXPECT_EQ(lowio_i2c_write_byte(ctx, 0xF6), 0);
  EXPECT_EQ(lowio_i2c_read(ctx, result, 2), 2);
  EXPECT_EQ(result[0], 0x00);
  EXPECT_EQ(result[1], 0x6C);

  EXPECT_EQ(board_.i2c_log(),
            (std::vector<std::string>{"addr 0x77", "write 0x77 d0", "read 0x77 1", "write 0x77 aa",
                                      "read 0x77 22", "write 0x77 f4 2e", "write 0x77 f6",
                                      "read 0x77 2"}));
  EXPECT_EQ(lowio_i2c_stop(ctx), 0);
}

// A descriptor's own address is 0x00 until I2C_SLAVE succeeds on it, and
// stays the last one when a request is refused: a transfer then would reach
// the general-call address that every device on the bus listens to, or
// another device. Nothing may go out, and the slave is never taken from the
// driver that holds it (I2C_SLAVE_FORCE).
struct UnselectedCase {
  const char *name;
  std::function<int(lowio_i2c_context *)> select;  // the last selection's status
  int status;
  std::vector<std::string> log;
};

void PrintTo(const UnselectedCase &c, std::ostream *os) {
  *os << c.name;
}

class Unselected : public LowioTest, public testing::WithParamInterface<UnselectedCase> {};

TEST_P(Unselected, TransfersSendNothing) {
  const UnselectedCase &c = GetParam();
  board_.bind_i2c_driver(1, 0x77, "bmp280");
  lowio_i2c_context *ctx = lowio_i2c_init(1);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(c.select(ctx), c.status);
  EXPECT_EQ(lowio_i2c_write_byte(ctx, 0xD0), -EDESTADDRREQ);
  const uint8_t command[2] = {0xF4, 0x2E};
  EXPECT_EQ(lowio_i2c_write(ctx, command, 2), -EDESTADDRREQ);
  std::array<uint8_t, 2> buf{kUntouched, kUntouched};
  EXPECT_EQ(lowio_i2c_read(ctx, buf.data(), 2), -EDESTADDRREQ);
  EXPECT_EQ(buf, (std::array<uint8_t, 2>{kUntouched, kUntouched}));
  EXPECT_EQ(board_.i2c_log(), c.log);

  // Once the driver lets go, a selection brings the transfers back.
  board_.bind_i2c_driver(1, 0x77, "");
  board_.clear_i2c_log();
  ASSERT_EQ(lowio_i2c_address(ctx, 0x77), 0);
  EXPECT_EQ(lowio_i2c_write_byte(ctx, 0xD0), 0);
  EXPECT_EQ(lowio_i2c_read(ctx, buf.data(), 1), 1);
  EXPECT_EQ(buf[0], 0x55);
  EXPECT_EQ(board_.i2c_log(),
            (std::vector<std::string>{"addr 0x77", "write 0x77 d0", "read 0x77 1"}));
  EXPECT_EQ(lowio_i2c_stop(ctx), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Selections, Unselected,
    testing::Values(
        UnselectedCase{"NoneYet", [](lowio_i2c_context *) { return 0; }, 0, {}},
        UnselectedCase{"HeldByADriver",
                       [](lowio_i2c_context *ctx) { return lowio_i2c_address(ctx, 0x77); },
                       -EBUSY,
                       {"busy 0x77"}},
        // The refused request leaves the descriptor at 0x76.
        UnselectedCase{"HeldByADriverAfterAnother",
                       [](lowio_i2c_context *ctx) {
                         lowio_i2c_address(ctx, 0x76);
                         return lowio_i2c_address(ctx, 0x77);
                       },
                       -EBUSY,
                       {"addr 0x76", "busy 0x77"}},
        UnselectedCase{"OutOfRangeAfterAnother",
                       [](lowio_i2c_context *ctx) {
                         lowio_i2c_address(ctx, 0x76);
                         return lowio_i2c_address(ctx, 0x78);
                       },
                       -EINVAL,
                       {"addr 0x76"}}),
    rows::Named());

// A read that the bus answers with fewer bytes than asked for gives the
// count it delivered, and the rest of the buffer is left as it was.
TEST_F(LowioTest, ShortReadReturnsTheCountRead) {
  lowio_i2c_context *ctx = lowio_i2c_init(1);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(lowio_i2c_address(ctx, 0x77), 0);
  for (int delivered : {1, 0}) {
    SCOPED_TRACE(delivered);
    board_.short_i2c_read(static_cast<size_t>(delivered));
    ASSERT_EQ(lowio_i2c_write_byte(ctx, 0xAA), 0);  // AC1 408: 0x01 0x98
    std::array<uint8_t, 2> buf{kUntouched, kUntouched};
    EXPECT_EQ(lowio_i2c_read(ctx, buf.data(), 2), delivered);
    EXPECT_EQ(buf, delivered ? (std::array<uint8_t, 2>{0x01, kUntouched})
                             : (std::array<uint8_t, 2>{kUntouched, kUntouched}));
  }
  EXPECT_EQ(lowio_i2c_stop(ctx), 0);
}

// A process started with standard input closed gets the bus as descriptor
// 0, and stopping must close that one too.
TEST_F(LowioTest, StopClosesABusOnDescriptor0) {
  const int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(saved, 0);
  close(0);
  lowio_i2c_context *ctx = lowio_i2c_init(1);
  const int fd = descriptor_of(board_.path("dev/i2c-1"));
  const int stopped = lowio_i2c_stop(ctx);
  const int open_after = fcntl(0, F_GETFD);
  ASSERT_EQ(dup2(saved, 0), 0);
  close(saved);
  EXPECT_EQ(fd, 0);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(open_after, -1) << "descriptor 0 still open after lowio_i2c_stop";
}

// The bus's own error for an unacknowledged address is handed back unchanged.
TEST_F(LowioTest, MissingDeviceFailsEachTransferWithTheBusError) {
  lowio_i2c_context *ctx = lowio_i2c_init(0);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(lowio_i2c_address(ctx, 0x50), 0);  // selecting is no transfer
  EXPECT_EQ(lowio_i2c_write_byte(ctx, 0xD0), -ETIMEDOUT);
  const uint8_t data[2] = {0xF4, 0x2E};
  EXPECT_EQ(lowio_i2c_write(ctx, data, 2), -ETIMEDOUT);
  std::array<uint8_t, 2> buf{kUntouched, kUntouched};
  EXPECT_EQ(lowio_i2c_read(ctx, buf.data(), 2), -ETIMEDOUT);
  EXPECT_EQ(buf, (std::array<uint8_t, 2>{kUntouched, kUntouched}));
  EXPECT_EQ(board_.i2c_log(), (std::vector<std::string>{"addr 0x50", "nack 0x50 write",
                                                        "nack 0x50 write", "nack 0x50 read"}));
  EXPECT_EQ(lowio_i2c_stop(ctx), 0);
}

TEST_F(LowioTest, BadBuffersAreRefusedWithoutATransfer) {
  lowio_i2c_context *ctx = lowio_i2c_init(1);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(lowio_i2c_address(ctx, 0x77), 0);
  uint8_t byte = kUntouched;
  EXPECT_EQ(lowio_i2c_write(ctx, &byte, -1), -EINVAL);
  EXPECT_EQ(lowio_i2c_write(ctx, nullptr, 1), -EINVAL);
  EXPECT_EQ(lowio_i2c_read(ctx, &byte, -1), -EINVAL);
  EXPECT_EQ(lowio_i2c_read(ctx, nullptr, 1), -EINVAL);
  EXPECT_EQ(byte, kUntouched);
  EXPECT_EQ(board_.i2c_log(), (std::vector<std::string>{"addr 0x77"}));
  EXPECT_EQ(lowio_i2c_stop(ctx), 0);
}

// A write that the bus takes only in part is a failure, not a success: the
// sensor got a cut command. The bus log shows what it did take.
struct ShortWriteCase {
  const char *name;
  std::vector<uint8_t> data;  // one byte goes through lowio_i2c_write_byte
  size_t accepted;
  const char *cut;    // the bus log of the cut transfer
  const char *whole;  // and of the same transfer taken whole
};

void PrintTo(const ShortWriteCase &c, std::ostream *os) {
  *os << c.name;
}

class ShortWrite : public LowioTest, public testing::WithParamInterface<ShortWriteCase> {};

TEST_P(ShortWrite, IsReportedAsAnIoError) {
  const ShortWriteCase &c = GetParam();
  lowio_i2c_context *ctx = lowio_i2c_init(1);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(lowio_i2c_address(ctx, 0x77), 0);
  board_.short_write(c.accepted);
  const int ret = c.data.size() == 1
                      ? lowio_i2c_write_byte(ctx, c.data[0])
                      : lowio_i2c_write(ctx, c.data.data(), static_cast<int>(c.data.size()));
  EXPECT_EQ(ret, -EIO);
  // The cut applies to that one transfer only.
  EXPECT_EQ(lowio_i2c_write(ctx, c.data.data(), static_cast<int>(c.data.size())), 0);
  EXPECT_EQ(board_.i2c_log(), (std::vector<std::string>{"addr 0x77", c.cut, c.whole}));
  EXPECT_EQ(lowio_i2c_stop(ctx), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ShortWrite,
    testing::Values(
        ShortWriteCase{
            "CommandCutAfterRegister", {0xF4, 0x2E}, 1, "write 0x77 f4", "write 0x77 f4 2e"},
        ShortWriteCase{"CommandTakesNothing", {0xF4, 0x2E}, 0, "write 0x77", "write 0x77 f4 2e"},
        ShortWriteCase{"RegisterPointerTakesNothing", {0xD0}, 0, "write 0x77", "write 0x77 d0"}),
    rows::Named());

// A program that the application starts must not get the bus: it could
// talk to the sensor behind the driver's back, and it would keep the device
// open after the application closed it.
TEST_F(LowioTest, BusDescriptorIsNotInheritedByAProgramStarted) {
  lowio_i2c_context *ctx = lowio_i2c_init(1);
  ASSERT_NE(ctx, nullptr);
  const int fd = descriptor_of(board_.path("dev/i2c-1"));
  ASSERT_GE(fd, 0) << "no descriptor of " << board_.path("dev/i2c-1");

  // The started shell tests for that descriptor in its own table: 0 when
  // it is there, 1 when it is not.
  const std::string script = "test -e /proc/$$/fd/" + std::to_string(fd);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the started program holds descriptor " << fd;
  EXPECT_EQ(lowio_i2c_stop(ctx), 0);
}

}  // namespace
