// boardsim's I2C buses: see i2c.hpp.
#include "i2c.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace testsupport::boardsim {

namespace {

constexpr uint8_t kSensorAddress = 0x77;
constexpr size_t kI2cMaxTransfer = 8192;  // i2c-dev cuts longer transfers
// What an unacknowledged address gives on the kernel's USB I2C bridge
// (hid-cp2112); others give ENXIO. Callers must take any of them.
constexpr int kNackErrno = ETIMEDOUT;

std::vector<std::string> &i2c_log() {
  static std::vector<std::string> log;
  return log;
}

// What the next write transfer takes, when it is to be cut short.
std::optional<size_t> &short_write() {
  static std::optional<size_t> bytes;
  return bytes;
}

}  // namespace

sensor::Bmp085 &i2c_sensor() {
  static sensor::Bmp085 sensor;
  return sensor;
}

int i2c_select(Handle &h, unsigned long address) {
  if (address > 0x7F)
    return -EINVAL;
  h.address = static_cast<int>(address);
  char entry[16];
  std::snprintf(entry, sizeof entry, "addr 0x%02x", h.address);
  i2c_log().emplace_back(entry);
  return 0;
}

int i2c_transfer(Handle &h, char *rbuf, const char *wbuf, size_t size) {
  char entry[64];
  size = std::min(size, kI2cMaxTransfer);
  if (h.address != kSensorAddress) {
    std::snprintf(entry, sizeof entry, "nack 0x%02x %s", h.address, rbuf ? "read" : "write");
    i2c_log().emplace_back(entry);
    return -kNackErrno;
  }
  if (rbuf) {
    i2c_sensor().read(reinterpret_cast<uint8_t *>(rbuf), size);
    std::snprintf(entry, sizeof entry, "read 0x%02x %zu", h.address, size);
    i2c_log().emplace_back(entry);
  } else {
    if (short_write()) {
      size = std::min(size, *short_write());
      short_write().reset();
    }
    std::snprintf(entry, sizeof entry, "write 0x%02x", h.address);
    std::string line = entry;
    for (size_t i = 0; i < size; ++i) {
      std::snprintf(entry, sizeof entry, " %02x", static_cast<unsigned char>(wbuf[i]));
      line += entry;
    }
    i2c_sensor().write(reinterpret_cast<const uint8_t *>(wbuf), size);
    i2c_log().push_back(std::move(line));
  }
  return static_cast<int>(size);
}

void i2c_short_write(size_t bytes) {
  short_write() = bytes;
}

void i2c_clear_log() {
  i2c_log().clear();
}

std::string i2c_report() {
  std::string out;
  for (const auto &entry : i2c_log())
    out += entry + "\n";
  return out;
}

}  // namespace testsupport::boardsim
