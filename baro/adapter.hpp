// The I2C bus whose adapter has a given name, as gy65-read's -b and the
// Python module take it: a USB bridge gets a new bus number each time it is
// plugged. The adapters are looked up in sysfs's class/i2c-adapter, which
// the kernel's I2C core gives with or without i2c-dev, so that a bus named
// by its adapter fails for the same cause as one given by its number.
// Built into gy65-read and the module; never installed.
#pragma once

#include <climits>
#include <cstddef>

namespace orvek {

struct AdapterLookup {
  enum Result {
    found,       // bus holds its number
    absent,      // no adapter has the name: it may yet come (a bridge plugged in)
    several,     // more than one adapter has it
    unreadable,  // sysfs could not be read: error and path say where
  } result = absent;
  int bus = -1;
  int error = 0;  // errno of unreadable
  char path[PATH_MAX] = "";  // what could not be read
  // The adapters present, "i2c-0 'SMBus I801 adapter at efa0', ...", for
  // the message of absent and several.
  char present[512] = "";
};

// Looks up the adapter named @name (the whole name, compared byte by byte)
// below @sysfs/class/i2c-adapter.
AdapterLookup findAdapter(const char *name, const char *sysfs) noexcept;

// Writes into @text, @size bytes at most, one line without its end: why
// @lookup found no bus for the adapter name @name.
void describeAdapterLookup(const AdapterLookup &lookup, const char *name, char *text,
                           size_t size) noexcept;

}  // namespace orvek
