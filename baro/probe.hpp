// Why a sensor is not ready: orvek::GY65 writes one line and keeps no status,
// so gy65-read and the Python module ask the object's calibration whether it
// identified and, where not, ask the bus again through lowio with its
// statuses kept. Built into both; never installed.
#pragma once

#include <orvek/gy65.hpp>

namespace orvek {

struct Probe {
  // errno of the first step that failed; 0 when every step succeeded.
  int error = 0;
  // The step that failed: "open" (the bus's device file), "select" (the
  // address), "write" (the register pointer) or "read"; "" for none.
  const char *step = "";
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

// Opens the device file @device of bus @bus, then selects @address through
// lowio and, with @readChipId, reads its chip identification (register
// 0xD0) once, as the constructor of orvek::GY65 does; closes the bus again.
// lowio reports a bus that it could not open only at the address selection,
// so the open of its own tells the two apart.
Probe probeBus(int bus, const char *device, int address, bool readChipId) noexcept;

}  // namespace orvek
