// gy65-read: reads a GY-65 (BMP085-family) sensor through liborvek-baro and
// prints temperature, pressure and altitude (or sea-level pressure), as
// text, as one JSON object a line or as Prometheus gauges, on standard output
// or into a file that each reading replaces whole.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>

#include <orvek/gy65.hpp>

#include "adapter.hpp"
#include "atomic_file.hpp"
#include "exposition.hpp"
#include "limits.hpp"
#include "probe.hpp"

// Where sysfs is: the adapters' names and numbers, the drivers bound to
// addresses.
#ifndef GY65_READ_SYSFS
#define GY65_READ_SYSFS "/sys"
#endif
#ifndef GY65_READ_VERSION
#define GY65_READ_VERSION "unknown"
#endif

namespace {

struct Settings {
  int bus = 1;
  const char *adapter = nullptr;  // the adapter's name that -b gave, looked up for bus
  int address = 0x77;
  int mode = 3;
  float sealevel = 101325.0f;   // for the altitude
  bool known_altitude = false;  // give the sea-level pressure instead
  float altitude = 0.0f;
  long count = 1;  // 0: until interrupted
  double interval = 1.0;
  bool json = false;
  bool prometheus = false;
  const char *output = nullptr;  // the file each reading replaces; nullptr: standard output
};

void usage(FILE *out) {
  std::fputs(
      "Usage: gy65-read [OPTION]...\n"
      "Read a GY-65 (BMP085-family) barometric sensor on an I2C bus.\n"
      "\n"
      "  -b, --bus=BUS          I2C bus: its number, or its adapter's name as\n"
      "                         /sys/class/i2c-adapter/i2c-N/name gives it (default 1)\n"
      "  -a, --address=ADDR     7-bit slave address, 0x03..0x77 (default 0x77)\n"
      "  -m, --mode=0..3        pressure oversampling setting (default 3)\n"
      "  -p, --sealevel=PA      sea-level pressure in Pa for the altitude (default 101325)\n"
      "  -A, --altitude=M       known altitude in m: print the sea-level pressure instead\n"
      "                         of the altitude (not with -p)\n"
      "  -n, --count=N          number of readings, 0 for no end (default 1)\n"
      "  -i, --interval=SEC     seconds between readings (default 1)\n"
      "  -j, --json             one JSON object a line, nothing else on standard\n"
      "                         output: temperature_c (degrees Celsius),\n"
      "                         pressure_pa (Pa), altitude_m (m), sealevel_pa (Pa)\n"
      "      --prometheus       Prometheus text exposition: gy65_up, and when it is 1\n"
      "                         gy65_temperature_celsius, gy65_pressure_pascals and,\n"
      "                         with -A, gy65_sealevel_pressure_pascals, with the\n"
      "                         values of --json, labelled bus and address; a sensor\n"
      "                         that is not ready gives gy65_up 0 alone\n"
      "  -o, --output=FILE      each reading replaces FILE whole (a temporary file\n"
      "                         beside it, synced, renamed over it); a run without\n"
      "                         a line to write removes it; FILE must be absent or\n"
      "                         a regular file; - is standard output. --prometheus\n"
      "                         with -n other than 1 needs it\n"
      "  -h, --help             show this help\n"
      "  -V, --version          show the version\n"
      "\n"
      "Each reading measures the temperature (degrees Celsius), the pressure (Pa)\n"
      "and the altitude (m) or sea-level pressure (Pa), each with a conversion of\n"
      "its own.\n"
      "\n"
      "Exit status:\n"
      "  0  every reading has all its values\n"
      "  1  no sensor is ready: no adapter has the name of -b, the bus cannot be\n"
      "     opened, a kernel driver holds the address, the chip did not identify\n"
      "     (register 0xD0 did not read 0x55) or its calibration gives no\n"
      "     temperature\n"
      "  2  usage error, or more than one adapter has the name of -b\n"
      "  3  a reading had no result: its temperature, pressure, altitude or\n"
      "     sea-level pressure is missing (the text line is left out and a message\n"
      "     goes to standard error; in JSON the value is null); with -n the\n"
      "     other readings are still taken\n"
      "  4  the file of -o cannot be replaced\n"
      "\n"
      "Example, for the node exporter's textfile collector:\n"
      "  gy65-read --prometheus -o /var/lib/prometheus/node-exporter/gy65.prom\n",
      out);
}

// Ends the report of a usage error, which its caller has named.
// @return 2, the exit status of a usage error.
int usage_error() {
  std::fputs("Try 'gy65-read --help'.\n", stderr);
  return 2;
}

bool parse_long(const char *text, long min, long max, long *value) {
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 0);
  if (errno || end == text || *end || v < min || v > max)
    return false;
  *value = v;
  return true;
}

bool parse_double(const char *text, double *value) {
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno || end == text || *end || !std::isfinite(v))
    return false;
  *value = v;
  return true;
}

// The class takes pressures and altitudes as float; a double beyond its range
// has no float value.
bool parse_float(const char *text, float *value) {
  double v = 0;
  if (!parse_double(text, &v) || std::fabs(v) > std::numeric_limits<float>::max())
    return false;
  *value = static_cast<float>(v);
  return true;
}

// @return -1 to go on, else the exit status.
int parse(int argc, char **argv, Settings *s) {
  static const option options[] = {
      {"bus", required_argument, nullptr, 'b'},      {"address", required_argument, nullptr, 'a'},
      {"mode", required_argument, nullptr, 'm'},     {"sealevel", required_argument, nullptr, 'p'},
      {"altitude", required_argument, nullptr, 'A'}, {"count", required_argument, nullptr, 'n'},
      {"interval", required_argument, nullptr, 'i'}, {"json", no_argument, nullptr, 'j'},
      {"prometheus", no_argument, nullptr, 'P'},     {"output", required_argument, nullptr, 'o'},
      {"help", no_argument, nullptr, 'h'},           {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  int opt;
  bool sealevel_given = false;
  while ((opt = getopt_long(argc, argv, "b:a:m:p:A:n:i:jo:hV", options, nullptr)) != -1) {
    long l = 0;
    double d = 0;
    bool ok = true;
    switch (opt) {
      case 'b':
        // A number is the bus, other text its adapter's name, looked up when
        // the sensor is read: the adapter may come later (a bridge plugged in).
        if (parse_long(optarg, 0, orvek::kMaxBus, &l)) {
          s->bus = static_cast<int>(l);
          s->adapter = nullptr;
        } else {
          // No adapter's name starts like a number, nor is longer than a
          // file's name (the kernel's have at most 47 bytes).
          s->adapter = optarg;
          ok = *optarg && !std::strchr("0123456789+-", *optarg) && std::strlen(optarg) <= 255;
        }
        break;
      case 'a':
        ok = parse_long(optarg, orvek::kMinAddress, orvek::kMaxAddress, &l);
        s->address = static_cast<int>(l);
        break;
      case 'm':
        ok = parse_long(optarg, 0, orvek::kMaxMode, &l);
        s->mode = static_cast<int>(l);
        break;
      case 'p':
        ok = parse_float(optarg, &s->sealevel) && s->sealevel > 0;
        sealevel_given = true;
        break;
      case 'A':
        ok = parse_float(optarg, &s->altitude);
        s->known_altitude = true;
        break;
      case 'n':
        ok = parse_long(optarg, 0, 0x7FFFFFFF, &l);
        s->count = l;
        break;
      case 'i':
        ok = parse_double(optarg, &d) && d >= 0 && d <= 86400;
        s->interval = d;
        break;
      case 'j':
        s->json = true;
        break;
      case 'P':
        s->prometheus = true;
        break;
      case 'o':
        // "-" is standard output, as for no -o.
        s->output = std::strcmp(optarg, "-") == 0 ? nullptr : optarg;
        ok = *optarg != '\0';
        break;
      case 'h':
        usage(stdout);
        return 0;
      case 'V':
        std::puts("gy65-read " GY65_READ_VERSION);
        return 0;
      default:  // getopt has named the fault
        return usage_error();
    }
    if (!ok) {
      std::fprintf(stderr, "gy65-read: invalid value for -%c: '%s'\n", opt, optarg);
      return usage_error();
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "gy65-read: unexpected argument '%s'\n", argv[optind]);
    return usage_error();
  }
  // The one gives the other: an altitude worked out from one sea-level
  // pressure, or a sea-level pressure from one altitude.
  if (sealevel_given && s->known_altitude) {
    std::fputs("gy65-read: -p and -A exclude each other\n", stderr);
    return usage_error();
  }
  if (s->json && s->prometheus) {
    std::fputs("gy65-read: --json and --prometheus exclude each other\n", stderr);
    return usage_error();
  }
  // One exposition is one reading: a second one after it repeats its metric
  // names, which a scraper refuses as a whole.
  if (s->prometheus && s->count != 1 && !s->output) {
    std::fputs("gy65-read: --prometheus gives one reading on standard output: "
               "-n other than 1 needs -o FILE, which each reading replaces\n",
               stderr);
    return usage_error();
  }
  // Only a file is replaced: a rename over /dev/null, a FIFO, a folder or a
  // symbolic link would put a regular file in its place.
  const char *kind = s->output ? gy65_read::not_a_regular_file(s->output) : nullptr;
  if (kind) {
    std::fprintf(stderr, "gy65-read: refusing -o %s: it is %s, not a regular file\n", s->output,
                 kind);
    return usage_error();
  }
  return -1;
}

// Whether the sensor is ready, from what the constructor found; on failure
// it asks the bus again through lowio and tells the operator why.
bool ready(orvek::GY65 &sensor, const Settings &s) {
  if (orvek::identified(sensor))
    return true;
  char why[1024];
  orvek::describeProbe(orvek::probeBus(s.bus, s.address), GY65_READ_SYSFS, why, sizeof(why));
  std::fprintf(stderr, "gy65-read: %s\n", why);
  return false;
}

struct Value {
  bool present;
  const char *name;
};

// Names on standard error the values that a reading lacks.
void report_missing(std::initializer_list<Value> values) {
  char missing[64] = "";
  size_t used = 0;
  for (const Value &v : values)
    if (!v.present)
      used += static_cast<size_t>(
          std::snprintf(missing + used, sizeof(missing) - used, "%s%s", used ? ", " : "", v.name));
  std::fprintf(stderr, "gy65-read: reading without result for: %s\n", missing);
}

// Where each reading goes: @stream, or the file @path, which each reading
// replaces whole.
struct Output {
  FILE *stream;
  const char *path;
};

// Sends @text out, flushed at once for a reader on a pipe. Into the file of
// -o it goes whole; where the reading has no text (a text line left out), the
// file is removed, so that it never holds an earlier run's reading. @return
// false when the file could not be replaced, which is said on standard error.
bool emit(const Output &out, const char *text, size_t length) {
  if (!out.path) {
    std::fwrite(text, 1, length, out.stream);
    std::fflush(out.stream);
    return true;
  }
  const char *step = "remove";
  const int status = length ? gy65_read::replace_file(out.path, text, length, &step)
                            : gy65_read::remove_file(out.path);
  if (status < 0) {
    std::fprintf(stderr, "gy65-read: cannot replace %s (%s): %s\n", out.path, step,
                 std::strerror(-status));
    // Nor does the earlier reading stay for one that could not be written.
    if (length)
      gy65_read::remove_file(out.path);
  }
  return status == 0;
}

// The bus label of the exposition: the bus as -b gave it, its number or its
// adapter's name, so that the series stays the same while the adapter is away.
const char *bus_label(const Settings &s, char *buf, size_t size) {
  if (s.adapter)
    return s.adapter;
  std::snprintf(buf, size, "%d", s.bus);
  return buf;
}

// What a run without a ready sensor leaves: gy65_up 0 alone in the
// exposition (the exporter then serves no stale reading), nothing in the
// other formats. @return the exit status.
int not_ready(const Settings &s, const Output &out) {
  char text[4096], bus[16];
  int length = 0;
  if (s.prometheus)
    length = gy65_read::format_exposition(text, sizeof(text), bus_label(s, bus, sizeof(bus)),
                                          s.address, nullptr);
  return length >= 0 && emit(out, text, static_cast<size_t>(length)) ? 1 : 4;
}

// The bus of the adapter that -b names, looked up now. One that is not
// present may yet come (a USB bridge plugged in): the sensor is not ready.
// @return -1 to go on, else the exit status.
int find_bus(Settings &s, const Output &out) {
  if (!s.adapter)
    return -1;
  const orvek::AdapterLookup lookup = orvek::findAdapter(s.adapter, GY65_READ_SYSFS);
  if (lookup.result == orvek::AdapterLookup::found) {
    s.bus = lookup.bus;
    return -1;
  }
  char why[1024];
  orvek::describeAdapterLookup(lookup, s.adapter, why, sizeof(why));
  std::fprintf(stderr, "gy65-read: %s\n", why);
  // Which of several is meant, no waiting tells: the operator names its bus.
  if (lookup.result == orvek::AdapterLookup::several)
    return 2;
  return not_ready(s, out);
}

// The outcome of one reading.
enum class Taken { complete, missing, unwritten };

// One reading sent to @out; one that lacks any of its values (the class's
// no-reading values NaN and 0) is said on standard error.
Taken take_reading(orvek::GY65 &sensor, const Settings &s, const Output &out) {
  const float temperature = sensor.getTemperature();
  const int32_t pressure = sensor.getPressure();
  float altitude = s.altitude;
  // Holds the class's integer result exactly, which a float would not above 2^24.
  double sealevel = s.sealevel;
  if (s.known_altitude)
    sealevel = sensor.getSealevelPressure(s.altitude);
  else
    altitude = sensor.getAltitude(s.sealevel);

  const bool has_temperature = std::isfinite(temperature);
  const bool has_pressure = pressure != 0;
  const bool has_altitude = std::isfinite(altitude);
  const bool has_sealevel = sealevel != 0.0;
  const bool complete = has_temperature && has_pressure && has_altitude && has_sealevel;
  if (!complete)
    report_missing({{has_temperature, "temperature"},
                    {has_pressure, "pressure"},
                    {has_altitude, "altitude"},
                    {has_sealevel, "sea-level pressure"}});

  // The digits of each value, the same in JSON and in the exposition.
  char t[32] = "null", p[32] = "null", a[32] = "null", l[32] = "null";
  if (has_temperature)
    std::snprintf(t, sizeof(t), "%.1f", static_cast<double>(temperature));
  if (has_pressure)
    std::snprintf(p, sizeof(p), "%d", static_cast<int>(pressure));
  if (has_altitude)
    std::snprintf(a, sizeof(a), "%.2f", static_cast<double>(altitude));
  if (has_sealevel)
    std::snprintf(l, sizeof(l), "%.0f", sealevel);

  char text[4096], bus[16];
  int length = 0;
  if (s.prometheus) {
    const gy65_read::Gauges gauges{t, p, s.known_altitude ? l : nullptr};
    length = gy65_read::format_exposition(text, sizeof(text), bus_label(s, bus, sizeof(bus)),
                                          s.address, complete ? &gauges : nullptr);
  } else if (s.json) {
    length = std::snprintf(
        text, sizeof(text),
        "{\"temperature_c\":%s,\"pressure_pa\":%s,\"altitude_m\":%s,\"sealevel_pa\":%s}\n", t,
        p, a, l);
  } else if (!complete) {
    // No line of made-up numbers: the message above stands for it.
  } else if (s.known_altitude) {
    length = std::snprintf(text, sizeof(text),
                           "temperature %s °C, pressure %s Pa, sea-level pressure %s Pa (at %.1f m)\n",
                           t, p, l, static_cast<double>(altitude));
  } else {
    length = std::snprintf(text, sizeof(text),
                           "temperature %s °C, pressure %s Pa, altitude %s m (sea level %.0f Pa)\n",
                           t, p, a, sealevel);
  }
  if (length < 0 || !emit(out, text, static_cast<size_t>(length)))
    return Taken::unwritten;
  return complete ? Taken::complete : Taken::missing;
}

// Where the readings go. For JSON and the exposition the records take
// standard output's file and descriptor 1 becomes a copy of standard error,
// so that whatever else writes to standard output (the library's "Error ::
// Cannot continue") reaches the user there and never sits between records. @return nullptr
// when the descriptors cannot be arranged, which is said on standard error.
FILE *reading_stream(bool records) {
  if (!records)
    return stdout;
  const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  FILE *out = fd < 0 ? nullptr : fdopen(fd, "w");
  if (!out || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int error = errno;
    if (out)
      std::fclose(out);
    else if (fd >= 0)
      close(fd);
    std::fprintf(stderr, "gy65-read: standard output: %s\n", std::strerror(error));
    return nullptr;
  }
  return out;
}

void pause_for(double seconds) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The readings, one after another. @return the exit status.
int read_sensor(const Settings &s, const Output &out) {
  orvek::GY65 sensor(s.bus, s.address, static_cast<unsigned char>(s.mode));
  if (!ready(sensor, s))
    return not_ready(s, out);
  bool every_result = true;
  for (long n = 0; s.count == 0 || n < s.count; ++n) {
    if (n > 0)
      pause_for(s.interval);
    const Taken taken = take_reading(sensor, s, out);
    if (taken == Taken::unwritten)
      return 4;
    if (taken == Taken::missing)
      every_result = false;
  }
  return every_result ? 0 : 3;
}

}  // namespace

int main(int argc, char **argv) {
  Settings s;
  const int status = parse(argc, argv, &s);
  if (status >= 0)
    return status;

  const bool records = s.json || s.prometheus;
  FILE *stream = reading_stream(records);
  if (!stream)
    return 1;
  const Output out{stream, s.output};
  int result = find_bus(s, out);
  if (result < 0)
    result = read_sensor(s, out);
  if (records)
    std::fclose(stream);
  return result;
}
