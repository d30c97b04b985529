// Why a sensor did not identify, asked of the bus through lowio: the class
// ignores the bus layer's statuses, so the error that Python code gets
// repeats the identification with them kept.
#pragma once

namespace orvek::python {

struct Probe {
  // errno of the first step that failed; 0 when every step succeeded.
  int error = 0;
  // The step that failed: "open" (the bus's device file), "select" (the
  // address), "write" (the register pointer) or "read"; "" for none.
  const char *step = "";
  // The identification byte read, -1 when none was read.
  int chipId = -1;
};

// Opens bus @bus, selects @address and reads its chip identification
// (register 0xD0) once, as the constructor of orvek::GY65 does; then closes
// the bus again. @device is the bus's device file: lowio reports a bus that
// it could not open only at the address selection, so an open of its own
// tells the two apart.
Probe probeChipId(int bus, const char *device, int address) noexcept;

}  // namespace orvek::python
