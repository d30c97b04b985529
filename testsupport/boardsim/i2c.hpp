// boardsim's I2C buses, dev/i2c-0 and dev/i2c-1 as i2c-dev: I2C_SLAVE
// selects the address, each read or write is one transfer, and a BMP085
// answers at 0x77. An address that a kernel driver holds refuses I2C_SLAVE
// with EBUSY (I2C_SLAVE_FORCE takes it), and sysfs shows the adapters'
// names and the drivers bound. Every request is logged. Every function is
// called with the board mutex held.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "state.hpp"
#include <testsupport/sensor.hpp>

namespace testsupport::boardsim {

constexpr int kI2cBuses = 2;

// Whether @bus's device file may be opened with @flags: 0, or -EACCES while
// denied (for writing alone, or at all).
int i2c_open(int bus, int flags);
// Whether the i2c-dev module is loaded: without it the adapters stay in
// sysfs (class/i2c-adapter), but their device files and class/i2c-dev go.
bool i2c_dev_loaded();
void i2c_load_dev(bool loaded);
// The I2C_SLAVE (@force: I2C_SLAVE_FORCE) ioctl. @return 0 or -errno.
int i2c_select(Handle &h, unsigned long address, bool force);
// One read into @rbuf or write of @wbuf at the selected address.
// @return the bytes transferred or -errno.
int i2c_transfer(Handle &h, char *rbuf, const char *wbuf, size_t size);

// sysfs: the adapter's name (class/i2c-dev/i2c-N/name, with its line end),
// and the driver bound at @address ("" for none).
std::string i2c_adapter_name(int bus);
std::string i2c_driver(int bus, int address);
// Each address of @bus that a driver holds, as sysfs names its device
// ("1-0077").
std::vector<std::string> i2c_clients(int bus);

sensor::Bmp085 &i2c_sensor();
// The next write transfer to the sensor takes only its first @bytes bytes
// (0 included) and returns that count.
void i2c_short_write(size_t bytes);
// The next read transfer from the sensor delivers only its first @bytes
// bytes and returns that count.
void i2c_short_read(size_t bytes);
// A kernel driver named @driver holds @address on @bus; "" releases it.
void i2c_bind(int bus, int address, std::string_view driver);
void i2c_deny(int bus, bool denied);
void i2c_deny_write(int bus, bool denied);
void i2c_set_name(int bus, std::string_view name);
void i2c_clear_log();
// One line per request: "addr 0x77", "force 0x77", "busy 0x77" (refused),
// "write 0x77 f4 2e", "read 0x77 2", "nack 0x50 write".
std::string i2c_report();

}  // namespace testsupport::boardsim
