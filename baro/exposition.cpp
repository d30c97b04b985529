// gy65_read::format_exposition: see exposition.hpp.
#include "exposition.hpp"

#include <cerrno>
#include <cstdio>

namespace gy65_read {

namespace {

// Appends one metric (HELP, TYPE, one sample) at @used; @return the new length.
size_t metric(char *buf, size_t size, size_t used, const char *name, const char *help,
              const char *labels, const char *value) {
  // Once the text has overflowed, later metrics leave the length alone, so size - used cannot wrap
  // around and the overflow lasts until the caller's final check.
  if (used >= size)
    return used;
  const int n = std::snprintf(buf + used, size - used, "# HELP %s %s\n# TYPE %s gauge\n%s{%s} %s\n",
                              name, help, name, name, labels, value);
  // snprintf returns the length the whole text needed, so a cut metric pushes the sum to size or
  // beyond; a failure is mapped to size to count the same.
  return n < 0 ? size : used + static_cast<size_t>(n);
}

}  // namespace

int format_exposition(char *buf, size_t size, const char *bus, int address, const Gauges *gauges) {
  // A label value holds any text, with \\, \" and \n escaped.
  char bus_value[640];
  size_t n = 0;
  for (const char *c = bus; *c; ++c) {
    // Keeps room for an escaped pair and the terminator: n = 637 still passes, filling bytes 637
    // and 638 and leaving 639 for the zero.
    if (n + 2 >= sizeof(bus_value))
      return -ENOSPC;
    if (*c == '\\' || *c == '"' || *c == '\n')
      bus_value[n++] = '\\';
    bus_value[n++] = *c == '\n' ? 'n' : *c;
  }
  bus_value[n] = '\0';
  // The fixed label text takes 19 characters and the address at most 8 hex digits, so 32 extra
  // bytes suffice.
  char labels[sizeof(bus_value) + 32];
  std::snprintf(labels, sizeof(labels), "bus=\"%s\",address=\"0x%02x\"", bus_value,
                static_cast<unsigned>(address));
  size_t used = metric(buf, size, 0, "gy65_up",
                       "Whether the last reading of the GY-65 sensor had a result (1) or not (0).",
                       labels, gauges ? "1" : "0");
  if (gauges) {
    used = metric(buf, size, used, "gy65_temperature_celsius",
                  "Temperature measured by the GY-65 sensor.", labels, gauges->temperature);
    used = metric(buf, size, used, "gy65_pressure_pascals",
                  "Air pressure measured by the GY-65 sensor.", labels, gauges->pressure);
    if (gauges->sealevel)
      used = metric(buf, size, used, "gy65_sealevel_pressure_pascals",
                    "Air pressure at the GY-65 sensor reduced to sea level for its known altitude.",
                    labels, gauges->sealevel);
  }
  // A length equal to size is already a failure, as the terminator took the last character's
  // place.
  return used < size ? static_cast<int>(used) : -ENOSPC;
}

}  // namespace gy65_read
