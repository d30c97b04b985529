// boardsim's I2C buses, dev/i2c-0 and dev/i2c-1 as i2c-dev: I2C_SLAVE
// selects the address, each read or write is one transfer, and a BMP085
// answers at 0x77. Every transfer is logged. Every function is called with
// the board mutex held.
#pragma once

#include <cstddef>
#include <string>

#include "state.hpp"
#include <testsupport/sensor.hpp>

namespace testsupport::boardsim {

// The I2C_SLAVE (or I2C_SLAVE_FORCE) ioctl. @return 0 or -errno.
int i2c_select(Handle &h, unsigned long address);
// One read into @rbuf or write of @wbuf at the selected address.
// @return the bytes transferred or -errno.
int i2c_transfer(Handle &h, char *rbuf, const char *wbuf, size_t size);

sensor::Bmp085 &i2c_sensor();
// The next write transfer to the sensor takes only its first @bytes bytes
// (0 included) and returns that count.
void i2c_short_write(size_t bytes);
void i2c_clear_log();
// One line per transfer: "addr 0x77", "write 0x77 f4 2e", "read 0x77 2",
// "nack 0x50 write".
std::string i2c_report();

}  // namespace testsupport::boardsim
