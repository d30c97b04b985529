// Why a sensor is not ready: orvek::GY65 writes one line and keeps no status,
// so gy65-read and the Python module ask the object's calibration whether it
// identified and, where not, ask the bus again through lowio alone, with its
// statuses kept, and say what they found in the same words. Built into both;
// never installed.
#pragma once

#include <cstddef>

#include <orvek/gy65.hpp>

namespace orvek {

// The step of a probe that failed.
enum class ProbeStep {
  none,
  open,    // the bus (lowio_i2c_init's open of its device)
  select,  // the address
  write,   // the register pointer
  read,    // the chip identification
};

struct Probe {
  int bus = 0;
  int address = 0;
  // errno of the first step that failed; 0 when every step succeeded.
  int error = 0;
  ProbeStep step = ProbeStep::none;
  // The identification byte read, -1 when none was read.
  int chipId = -1;
};

// Whether @sensor's chip identified when it was constructed. An object whose
// chip did not keeps an all-zero calibration, which gives no B5 for any raw
// value (the divisor X1 + MD vanishes at both ends of the raw range only when
// AC5 and MD are both zero, a calibration that never gives a temperature
// either). computeB5 sends nothing to the sensor; a second read of the
// identification could glitch apart from the constructor's and decides
// nothing.
bool identified(GY65 &sensor) noexcept;

// Opens bus @bus through lowio, asks it whether the bus opened, selects
// @address and reads its chip identification (register 0xD0) once, as the
// constructor of orvek::GY65 does; closes the bus again. Whatever lowio
// reaches the bus through (i2c-dev or the platform's own way), its statuses
// alone decide.
Probe probeBus(int bus, int address) noexcept;

// Writes into @path, @size bytes at most, the device of bus @bus as lowio
// names it, or "no device path" where lowio has none that fits.
void busDevice(int bus, char *path, size_t size) noexcept;

// Writes into @text, @size bytes at most, the sensor's place as every message
// names it: "I2C bus 1 (/dev/i2c-1) at address 0x77".
void describeSensor(int bus, int address, char *text, size_t size) noexcept;

// Writes into @text, @size bytes at most, one line without its end: why the
// sensor that @probe found is not ready, naming the bus, its device as lowio
// names it, the address and the cause, with what helps where the system can
// tell more (the kernel driver that holds the address, the group that has
// access, whether the adapter is there). @sysfs is where sysfs is mounted.
void describeProbe(const Probe &probe, const char *sysfs, char *text, size_t size) noexcept;

}  // namespace orvek
