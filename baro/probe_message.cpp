// orvek::describeProbe: see probe.hpp. The one wording of why a sensor is
// not ready, for gy65-read's standard error and the Python module's
// SensorNotFoundError alike.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <lowio/i2c.h>

#include "probe.hpp"

namespace orvek {

namespace {

// A line built in a fixed buffer; what does not fit is cut.
class Line {
 public:
  Line(char *text, size_t size) : text_(text), size_(size) {
    if (size)
      text[0] = '\0';
  }
  [[gnu::format(printf, 2, 3)]] void add(const char *format, ...) {
    if (used_ + 1 >= size_)
      return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text_ + used_, size_ - used_, format, args);
    va_end(args);
    if (n > 0)
      used_ += static_cast<size_t>(n);
  }

 private:
  char *text_;
  size_t size_;
  size_t used_ = 0;
};

unsigned hex(int address) {
  return static_cast<unsigned>(address);
}

// The bus cannot be opened. Where the system can tell why, so does the line:
// the group that i2c-tools' udev rule gives the devices to, and whether the
// kernel has an adapter of that number at all (its device file comes with
// the i2c-dev module).
void describeOpen(Line &line, const Probe &p, const char *device, const char *sysfs) {
  line.add("cannot open I2C bus %d (%s): %s", p.bus, device, std::strerror(p.error));
  if (p.error == EACCES || p.error == EPERM) {
    line.add("; an administrator gives a user access with: adduser USER i2c (then log in again)");
  } else if (p.error == ENOENT) {
    char adapter[PATH_MAX];
    std::snprintf(adapter, sizeof(adapter), "%s/class/i2c-adapter/i2c-%d", sysfs, p.bus);
    struct stat st {};
    if (stat(adapter, &st) == 0)
      line.add("; the kernel has adapter i2c-%d, but no device file for it: modprobe i2c-dev",
               p.bus);
    else if (errno == ENOENT)
      line.add("; the kernel has no I2C adapter numbered %d", p.bus);
    else
      line.add("; whether the kernel has adapter i2c-%d is not known: %s: %s", p.bus, adapter,
               std::strerror(errno));
  }
}

// A kernel driver holds the address: which one, and how to release it. The
// address is never taken from a driver (I2C_SLAVE_FORCE), which would talk to
// the chip behind its back.
void describeBusy(Line &line, const Probe &p, const char *device, const char *sysfs) {
  char link[PATH_MAX], target[PATH_MAX];
  std::snprintf(link, sizeof(link), "%s/bus/i2c/devices/%d-%04x/driver", sysfs, p.bus,
                hex(p.address));
  const ssize_t n = readlink(link, target, sizeof(target) - 1);
  if (n <= 0) {
    line.add("address 0x%02x on I2C bus %d (%s) is busy: a kernel driver holds it (%s: %s)",
             hex(p.address), p.bus, device, link, n < 0 ? std::strerror(errno) : "empty link");
    return;
  }
  target[n] = '\0';
  const char *slash = std::strrchr(target, '/');
  const char *driver = slash ? slash + 1 : target;
  line.add("address 0x%02x on I2C bus %d (%s) is busy: the kernel driver %s holds it; to read the "
           "sensor here, unbind it first: echo %d-%04x > %s/bus/i2c/drivers/%s/unbind",
           hex(p.address), p.bus, device, driver, p.bus, hex(p.address), sysfs, driver);
}

}  // namespace

void busDevice(int bus, char *path, size_t size) noexcept {
  if (lowio_i2c_device_path(bus, path, size) < 0)
    std::snprintf(path, size, "no device path");
}

void describeSensor(int bus, int address, char *text, size_t size) noexcept {
  char device[PATH_MAX];
  busDevice(bus, device, sizeof(device));
  std::snprintf(text, size, "I2C bus %d (%s) at address 0x%02x", bus, device, hex(address));
}

void describeProbe(const Probe &p, const char *sysfs, char *text, size_t size) noexcept {
  Line line(text, size);
  char device[PATH_MAX];
  busDevice(p.bus, device, sizeof(device));
  char sensor[PATH_MAX + 64];
  describeSensor(p.bus, p.address, sensor, sizeof(sensor));
  switch (p.step) {
    case ProbeStep::open:
      describeOpen(line, p, device, sysfs);
      return;
    case ProbeStep::select:
      if (p.error == EBUSY)
        describeBusy(line, p, device, sysfs);
      else
        line.add("cannot select address 0x%02x on I2C bus %d (%s): %s", hex(p.address), p.bus,
                 device, std::strerror(p.error));
      return;
    case ProbeStep::write:
    case ProbeStep::read:
      line.add("no BMP085-family sensor on %s: %s failed: %s", sensor,
               p.step == ProbeStep::write ? "writing the register pointer" : "reading the chip id",
               std::strerror(p.error));
      return;
    case ProbeStep::none:
      break;
  }
  if (p.chipId != 0x55)
    line.add("no BMP085-family sensor on %s: chip id 0x%02x, expected 0x55", sensor,
             static_cast<unsigned>(p.chipId));
  else
    line.add("the sensor on %s is not ready: it did not identify when opened, or its calibration "
             "gives no temperature",
             sensor);
}

}  // namespace orvek
