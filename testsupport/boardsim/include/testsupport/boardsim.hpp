// A simulated Velmar board for end-to-end tests: mounts boardsim (FUSE) at
// "board" inside a fresh temporary directory and drives it through its
// control files. The programs under test run with that temporary directory
// as their working directory: the installed ones in a mount namespace with
// the board at the system's paths (mounts()), test copies with fixed paths
// that start with "board/". Unmounts and removes everything on every path
// out; should the test process die without unwinding, boardsim still
// unmounts by itself. As root the test process runs in a mount namespace of
// its own (taken before main), so that the mount goes with it even when
// boardsim is killed too, and the machine never sees it.
// `boardsim --help` describes the simulated files and the control commands
// that the methods below send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <testsupport/process.hpp>
#include <testsupport/sensor.hpp>

namespace testsupport::boardsim {

// One recorded level change of a GPIO line.
struct LevelChange {
  bool output;  // driven by a program through "value" (else set by the test)
  int level;    // 0 or 1
  bool operator==(const LevelChange &) const = default;
};

class Board {
 public:
  // Mounts; throws std::runtime_error when the mount does not come up. In a
  // test on a machine without FUSE the test is skipped instead
  // (<testsupport/tools.hpp>).
  Board();
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // The temporary directory: the working directory for programs under test.
  const std::string &dir() const { return dir_; }
  // Absolute path of @rel below the mount point, e.g. "dev/input/event1".
  std::string path(std::string_view rel) const;
  // The board at the system's own paths, for a program's mount namespace:
  // /sys/class/gpio, /dev/input holding only the board's event devices
  // (event1 and those added with set_input_device(); no event1 while
  // unplugged),
  // /dev/i2c-0 and -1, and a fresh /tmp.
  std::vector<process::Mount> mounts() const;

  // --- sysfs GPIO, "sys/class/gpio" (lines 0..kGpioCount-1) ---
  static constexpr int kGpioCount = 512;
  // Sets the level a line reads as an input; allowed before it is exported.
  // An exported input line with a matching "edge" raises the exceptional
  // condition on its "value" file until that file is read again.
  void set_input(int gpio, int level);
  bool exported(int gpio) const;
  std::string direction(int gpio) const;  // "in" or "out", "" if not exported
  // "none", "rising", "falling", "both", "" if not exported
  std::string edge(int gpio) const;
  int level(int gpio) const;                         // what "value" reads: 0 or 1
  std::vector<LevelChange> history(int gpio) const;  // oldest first
  // Each set_input() and each write to "value" adds one entry; this forgets
  // the entries of every line.
  void clear_history();

  // --- input event device, "dev/input/event1" ---
  // Queues one native struct input_event (time stamp left zero).
  void queue_event(uint16_t type, uint16_t code, int32_t value);
  // From now on reads fail with @err (e.g. ENODEV, as a removed device) and
  // poll() reports POLLERR|POLLHUP.
  void fail_reads(int err);
  // The next read delivers only @bytes bytes of the next queued record.
  void short_read(size_t bytes);
  // The device goes away as a removed one does: open files fail with ENODEV
  // and the node is gone. plug_input() puts a new device there; files
  // opened before stay dead.
  void unplug_input();
  void plug_input();
  size_t queued_events() const;
  // The control requests (ioctl commands) the input devices received,
  // oldest first.
  std::vector<unsigned> input_requests() const;
  // The name and keys (EV_KEY codes) that "dev/input/event@number" gives of
  // itself (EVIOCGNAME, EVIOCGBIT); event1 is "Velmar power key" with
  // KEY_POWER alone until changed. Another number adds a device there whose
  // records never come.
  void set_input_device(int number, const std::string &name, const std::vector<uint16_t> &keys);

  // --- i2c-dev, "dev/i2c-0" and "dev/i2c-1": a BMP085 at 0x77 ---
  void set_sensor_chip_id(uint8_t id);
  void set_sensor_calibration(const sensor::Bmp085Calibration &cal);
  // What the next conversions give: the raw temperature @ut, and the 19-bit
  // pressure reading @up, of which a conversion at setting oss delivers UP
  // = @up >> (3 - oss), as a real chip does.
  void set_sensor_raw(uint16_t ut, uint32_t up);
  // The next write to the sensor takes only its first @bytes bytes (0 too)
  // and returns that count, as a transfer cut short.
  void short_write(size_t bytes);
  // The next read from the sensor delivers only its first @bytes bytes.
  void short_i2c_read(size_t bytes);
  // A kernel driver named @driver holds @address on @bus (0 or 1): I2C_SLAVE
  // is refused with EBUSY there, and sys/bus/i2c/devices/N-00AA/driver
  // links to it. An empty @driver releases the address.
  void bind_i2c_driver(int bus, int address, const std::string &driver);
  // Opening dev/i2c-@bus fails with EACCES while @denied.
  void deny_i2c(int bus, bool denied);
  // Opening it for writing fails with EACCES, for reading alone it opens,
  // until deny_i2c().
  void deny_i2c_write(int bus);
  // Without the i2c-dev module dev/i2c-N and sys/class/i2c-dev are gone;
  // the adapters stay in sys/class/i2c-adapter.
  void load_i2c_dev(bool loaded);
  // The adapter's name in sys/class/i2c-dev/i2c-@bus/name.
  void set_i2c_name(int bus, const std::string &name);
  // Requests seen by the bus, oldest first, one line each: "addr 0x77",
  // "force 0x77" (I2C_SLAVE_FORCE), "busy 0x77" (I2C_SLAVE refused),
  // "write 0x77 f4 2e", "read 0x77 2", "nack 0x50 write".
  std::vector<std::string> i2c_log() const;
  void clear_i2c_log();

 private:
  void control(std::string_view file, const std::string &line) const;
  std::string read_control(std::string_view file) const;

  std::string dir_;
  int pid_ = -1;
  int watch_ = -1;  // write end of the pipe whose end of file stops boardsim
};

}  // namespace testsupport::boardsim
