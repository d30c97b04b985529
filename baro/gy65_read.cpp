// gy65-read: reads a GY-65 (BMP085-family) sensor through liborvek-baro and
// prints temperature, pressure and altitude (or sea-level pressure), as
// text, as one JSON object a line or as Prometheus gauges, on standard output
// or into a file that each reading replaces whole.
#include <dirent.h>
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
      "                         /sys/class/i2c-dev/i2c-N/name gives it (default 1)\n"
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
      "                         beside it, synced, renamed over it)\n"
      "  -h, --help             show this help\n"
      "  -V, --version          show the version\n"
      "\n"
      "Each reading measures the temperature (degrees Celsius), the pressure (Pa)\n"
      "and the altitude (m) or sea-level pressure (Pa), each with a conversion of\n"
      "its own.\n"
      "\n"
      "Exit status:\n"
      "  0  every reading has all its values\n"
      "  1  no sensor is ready: the bus cannot be opened, a kernel driver holds the\n"
      "     address, the chip did not identify (register 0xD0 did not read 0x55) or\n"
      "     its calibration gives no temperature\n"
      "  2  usage error\n"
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

// Reads the small text file @path into @buf without its line end.
// @return false when it cannot be read.
bool read_line(const char *path, char *buf, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const ssize_t n = read(fd, buf, size - 1);
  close(fd);
  if (n < 0)
    return false;
  buf[n] = '\0';
  buf[std::strcspn(buf, "\n")] = '\0';
  return true;
}

int is_adapter(const dirent *entry) {
  return std::strncmp(entry->d_name, "i2c-", 4) == 0;
}

// The bus whose adapter is named @name, as i2c-tools takes a bus argument:
// a USB bridge gets a new number each time it is plugged, its name stays.
// When no adapter or several have that name, says so on standard error,
// with the names present. @return the bus number, or -1.
int bus_by_name(const char *name) {
  dirent **entries = nullptr;
  const int n = scandir(GY65_READ_SYSFS "/class/i2c-dev", &entries, is_adapter, versionsort);
  int bus = -1, matches = 0;
  for (int i = 0; i < n; ++i) {
    char path[PATH_MAX], adapter[256];
    std::snprintf(path, sizeof(path), GY65_READ_SYSFS "/class/i2c-dev/%s/name",
                  entries[i]->d_name);
    if (read_line(path, adapter, sizeof(adapter)) && std::strcmp(adapter, name) == 0) {
      bus = std::atoi(entries[i]->d_name + 4);
      ++matches;
    }
  }
  if (matches != 1) {
    std::fprintf(stderr, "gy65-read: %s I2C bus named '%s'; ", matches ? "more than one" : "no",
                 name);
    if (n <= 0)
      std::fputs("none is present\n", stderr);
    else
      std::fputs("the buses present:\n", stderr);
    for (int i = 0; i < n; ++i) {
      char path[PATH_MAX], adapter[256] = "";
      std::snprintf(path, sizeof(path), GY65_READ_SYSFS "/class/i2c-dev/%s/name",
                    entries[i]->d_name);
      read_line(path, adapter, sizeof(adapter));
      std::fprintf(stderr, "  %s\t%s\n", entries[i]->d_name, adapter);
    }
    bus = -1;
  }
  for (int i = 0; i < n; ++i)
    free(entries[i]);
  free(entries);
  return bus;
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
        if (parse_long(optarg, 0, orvek::kMaxBus, &l)) {
          s->bus = static_cast<int>(l);
        } else if ((s->bus = bus_by_name(optarg)) < 0) {
          return usage_error();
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
        s->output = optarg;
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

// Sends @text out, flushed at once for a reader on a pipe. @return false
// when the file of -o could not be replaced, which is said on standard error.
bool emit(const Output &out, const char *text, size_t length) {
  if (!out.path) {
    std::fwrite(text, 1, length, out.stream);
    std::fflush(out.stream);
    return true;
  }
  const char *step = "";
  const int status = gy65_read::replace_file(out.path, text, length, &step);
  if (status < 0)
    std::fprintf(stderr, "gy65-read: cannot replace %s (%s): %s\n", out.path, step,
                 std::strerror(-status));
  return status == 0;
}

// The exposition of a sensor that gave no reading at all.
bool emit_down(const Settings &s, const Output &out) {
  char text[1024];
  const int length = gy65_read::format_exposition(text, sizeof(text), s.bus, s.address, nullptr);
  return length >= 0 && emit(out, text, static_cast<size_t>(length));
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

  char text[1024];
  int length = 0;
  if (s.prometheus) {
    const gy65_read::Gauges gauges{t, p, s.known_altitude ? l : nullptr};
    length = gy65_read::format_exposition(text, sizeof(text), s.bus, s.address,
                                          complete ? &gauges : nullptr);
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
  if (!ready(sensor, s)) {
    // The exporter then serves gy65_up 0 instead of the last good reading.
    if (s.prometheus && !emit_down(s, out))
      return 4;
    return 1;
  }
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
  const int result = read_sensor(s, Output{stream, s.output});
  if (records)
    std::fclose(stream);
  return result;
}
