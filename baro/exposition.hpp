// One reading of gy65-read in Prometheus' text exposition format (version
// 0.0.4), as the node exporter's textfile collector reads it: each metric
// with its HELP and TYPE lines, labelled with the sensor's bus and address.
#pragma once

#include <cstddef>

namespace gy65_read {

// A reading's values as gy65-read prints them in JSON, so that both faces
// give the same digits.
struct Gauges {
  const char *temperature;  // degrees Celsius
  const char *pressure;     // pascals
  const char *sealevel;     // pascals; nullptr without a known altitude
};

// Writes into @buf (of @size bytes, terminated) the exposition of a reading
// of the sensor at @address on bus @bus (its number, or its adapter's name as
// the command line gave it, escaped for a label value): gy65_up 1 and the gauges of
// @gauges, or gy65_up 0 alone when @gauges is nullptr (no stale number is
// left for a reading without result).
// @return the length of the text, or -ENOSPC when it does not fit.
int format_exposition(char *buf, size_t size, const char *bus, int address, const Gauges *gauges);

}  // namespace gy65_read
