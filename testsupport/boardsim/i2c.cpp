// boardsim's I2C buses: see i2c.hpp.
#include "i2c.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <vector>

namespace testsupport::boardsim {

namespace {

constexpr uint8_t kSensorAddress = 0x77;
constexpr size_t kI2cMaxTransfer = 8192;  // i2c-dev cuts longer transfers
// What an unacknowledged address gives on the kernel's USB I2C bridge
// (hid-cp2112); others give ENXIO. Callers must take any of them.
constexpr int kNackErrno = ETIMEDOUT;
// The 19-bit reading that gives 69963 Pa with the datasheet's calibration
// at setting 3, and its UP 23843 at setting 0.
constexpr uint32_t kPressureReading = 190744;

// The two flags are independent, and i2c_open() checks both. The initializers in buses() list
// these fields in order, so a new or moved field must be matched there.
struct Bus {
  std::string name;
  bool denied = false;
  bool write_denied = false;
  std::map<int, std::string> drivers;  // address -> driver holding it
};

std::array<Bus, kI2cBuses> &buses() {
  // The names hold the line end that sysfs gives; i2c_set_name() appends the same.
  static std::array<Bus, kI2cBuses> all{Bus{"SMBus I801 adapter at efa0\n", false, false, {}},
                                        Bus{"CP2112 SMBus Bridge on hidraw0\n", false, false, {}}};
  return all;
}

bool &dev_loaded() {
  static bool loaded = true;
  return loaded;
}

std::vector<std::string> &i2c_log() {
  static std::vector<std::string> log;
  return log;
}

// What the next transfer of each kind takes, when it is to be cut short.
std::optional<size_t> &short_write() {
  // An empty optional means no cut, because 0 is a real limit: a transfer that takes nothing.
  static std::optional<size_t> bytes;
  return bytes;
}
std::optional<size_t> &short_read() {
  static std::optional<size_t> bytes;
  return bytes;
}

void log_address(const char *what, int address) {
  char entry[16];
  std::snprintf(entry, sizeof entry, "%s 0x%02x", what, address);
  i2c_log().emplace_back(entry);
}

// Takes @limit's count off @size once, if set.
size_t cut(size_t size, std::optional<size_t> &limit) {
  if (!limit)
    return size;
  // A limit above the size is used up too: with a limit of 5, a transfer of 3 bytes stays at 3 and
  // the next one runs uncut.
  size = std::min(size, *limit);
  limit.reset();
  return size;
}

}  // namespace

sensor::Bmp085 &i2c_sensor() {
  static sensor::Bmp085 sensor = [] {
    sensor::Bmp085 s;
    s.set_pressure_reading(kPressureReading);
    return s;
  }();
  return sensor;
}

int i2c_open(int bus, int flags) {
  const Bus &b = buses()[static_cast<size_t>(bus)];
  // O_RDONLY is 0 and cannot be tested as a bit, so the access mode is masked out and compared;
  // O_RDWR counts as writing. Files already open are not affected by a later denial.
  if (b.denied || (b.write_denied && (flags & O_ACCMODE) != O_RDONLY))
    return -EACCES;
  return 0;
}

bool i2c_dev_loaded() {
  return dev_loaded();
}

void i2c_load_dev(bool loaded) {
  dev_loaded() = loaded;
}

int i2c_select(Handle &h, unsigned long address, bool force) {
  // Addresses have 7 bits. Checking before the conversion to int keeps a large ioctl argument from
  // being narrowed into a valid address; such a request is not logged.
  if (address > 0x7F)
    return -EINVAL;
  const int a = static_cast<int>(address);
  // As i2c-dev: a refused request leaves the file's address as it was.
  if (!force && !i2c_driver(h.node.index, a).empty()) {
    log_address("busy", a);
    return -EBUSY;
  }
  h.address = a;
  log_address(force ? "force" : "addr", a);
  return 0;
}

int i2c_transfer(Handle &h, char *rbuf, const char *wbuf, size_t size) {
  char entry[64];
  size = std::min(size, kI2cMaxTransfer);
  // This returns before cut(), so a pending short read or write waits for the next transfer that
  // reaches the sensor. Drivers are not looked up here: a file that selected its address before
  // i2c_bind() goes on using it.
  if (h.address != kSensorAddress) {
    std::snprintf(entry, sizeof entry, "nack 0x%02x %s", h.address, rbuf ? "read" : "write");
    i2c_log().emplace_back(entry);
    return -kNackErrno;
  }
  if (rbuf) {
    size = cut(size, short_read());
    i2c_sensor().read(reinterpret_cast<uint8_t *>(rbuf), size);
    std::snprintf(entry, sizeof entry, "read 0x%02x %zu", h.address, size);
    i2c_log().emplace_back(entry);
  } else {
    size = cut(size, short_write());
    std::snprintf(entry, sizeof entry, "write 0x%02x", h.address);
    // The line grows in a string because a transfer may have thousands of bytes; entry only ever
    // holds one piece of it.
    std::string line = entry;
    for (size_t i = 0; i < size; ++i) {
      // Without the cast a byte such as 0xf4 could be sign-extended and print as fffffff4.
      std::snprintf(entry, sizeof entry, " %02x", static_cast<unsigned char>(wbuf[i]));
      line += entry;
    }
    // Sensor and log both get the cut size, so the log shows what was taken, not what the program
    // offered.
    i2c_sensor().write(reinterpret_cast<const uint8_t *>(wbuf), size);
    i2c_log().push_back(std::move(line));
  }
  return static_cast<int>(size);
}

std::string i2c_adapter_name(int bus) {
  return buses()[static_cast<size_t>(bus)].name;
}

std::string i2c_driver(int bus, int address) {
  const auto &drivers = buses()[static_cast<size_t>(bus)].drivers;
  // Looked up with find(), as operator[] would insert an empty driver that i2c_clients() then
  // lists as a device.
  const auto it = drivers.find(address);
  return it == drivers.end() ? "" : it->second;
}

std::vector<std::string> i2c_clients(int bus) {
  std::vector<std::string> names;
  // The map is sorted, so the names come in ascending order of address.
  for (const auto &[address, driver] : buses()[static_cast<size_t>(bus)].drivers) {
    char name[16];
    std::snprintf(name, sizeof name, "%d-%04x", bus, address);
    names.emplace_back(name);
  }
  return names;
}

void i2c_short_write(size_t bytes) {
  short_write() = bytes;
}

void i2c_short_read(size_t bytes) {
  short_read() = bytes;
}

void i2c_bind(int bus, int address, std::string_view driver) {
  auto &drivers = buses()[static_cast<size_t>(bus)].drivers;
  // Releasing erases the entry rather than storing "", since i2c_clients() lists whatever is in
  // the map.
  if (driver.empty())
    drivers.erase(address);
  else
    drivers[address] = std::string(driver);
}

void i2c_deny(int bus, bool denied) {
  buses()[static_cast<size_t>(bus)].denied = denied;
}

void i2c_deny_write(int bus, bool denied) {
  buses()[static_cast<size_t>(bus)].write_denied = denied;
}

void i2c_set_name(int bus, std::string_view name) {
  buses()[static_cast<size_t>(bus)].name = std::string(name) + "\n";
}

void i2c_clear_log() {
  i2c_log().clear();
}

std::string i2c_report() {
  std::string out;
  // Reading leaves the log in place; only i2c_clear_log() empties it.
  for (const auto &entry : i2c_log())
    out += entry + "\n";
  return out;
}

}  // namespace testsupport::boardsim
