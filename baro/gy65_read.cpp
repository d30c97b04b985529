// gy65-read: reads a GY-65 (BMP085-family) sensor through liborvek-baro and
// prints temperature, pressure and altitude (or sea-level pressure), as
// text or as one JSON object a line.
#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <orvek/gy65.hpp>

#ifndef GY65_READ_DEVICE_FORMAT
#define GY65_READ_DEVICE_FORMAT "/dev/i2c-%d"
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
};

void usage(FILE *out) {
  std::fputs(
      "Usage: gy65-read [OPTION]...\n"
      "Read a GY-65 (BMP085-family) barometric sensor on an I2C bus.\n"
      "\n"
      "  -b, --bus=N            I2C bus number (default 1)\n"
      "  -a, --address=ADDR     7-bit slave address, 0x03..0x77 (default 0x77)\n"
      "  -m, --mode=0..3        pressure oversampling setting (default 3)\n"
      "  -p, --sealevel=PA      sea-level pressure in Pa for the altitude (default 101325)\n"
      "  -A, --altitude=M       known altitude in m: print the sea-level pressure instead\n"
      "                         of the altitude\n"
      "  -n, --count=N          number of readings, 0 for no end (default 1)\n"
      "  -i, --interval=SEC     seconds between readings (default 1)\n"
      "  -j, --json             one JSON object a line\n"
      "  -h, --help             show this help\n"
      "\n"
      "Each reading measures the temperature (degrees Celsius), the pressure (Pa)\n"
      "and the altitude (m) or sea-level pressure (Pa), each with a conversion of\n"
      "its own. Exit status: 0 on success, 1 when the sensor does not identify\n"
      "(register 0xD0 does not read 0x55), 2 on a usage error.\n",
      out);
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
      {"help", no_argument, nullptr, 'h'},           {nullptr, 0, nullptr, 0}};
  int opt;
  while ((opt = getopt_long(argc, argv, "b:a:m:p:A:n:i:jh", options, nullptr)) != -1) {
    long l = 0;
    double d = 0;
    bool ok = true;
    switch (opt) {
      case 'b':
        ok = parse_long(optarg, 0, 0x7FFFFFFF, &l);
        s->bus = static_cast<int>(l);
        break;
      case 'a':
        ok = parse_long(optarg, 0x03, 0x77, &l);
        s->address = static_cast<int>(l);
        break;
      case 'm':
        ok = parse_long(optarg, 0, 3, &l);
        s->mode = static_cast<int>(l);
        break;
      case 'p':
        ok = parse_float(optarg, &s->sealevel) && s->sealevel > 0;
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
      case 'h':
        usage(stdout);
        return 0;
      default:
        std::fputs("Try 'gy65-read --help'.\n", stderr);
        return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "gy65-read: invalid value for -%c: '%s'\nTry 'gy65-read --help'.\n", opt,
                   optarg);
      return 2;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "gy65-read: unexpected argument '%s'\nTry 'gy65-read --help'.\n",
                 argv[optind]);
    return 2;
  }
  return -1;
}

// The chip answers with its identification through the class's own read.
bool identified(orvek::GY65 &sensor, const Settings &s) {
  const unsigned id = sensor.i2cReadReg_8(0xD0);
  if (id == 0x55)
    return true;
  char device[64];
  std::snprintf(device, sizeof(device), GY65_READ_DEVICE_FORMAT, s.bus);
  std::fprintf(stderr,
               "gy65-read: no BMP085-family sensor on I2C bus %d (%s) at address 0x%02x: "
               "chip id 0x%02x, expected 0x55\n",
               s.bus, device, static_cast<unsigned>(s.address), id);
  return false;
}

void print_reading(orvek::GY65 &sensor, const Settings &s) {
  const float temperature = sensor.getTemperature();
  const int32_t pressure = sensor.getPressure();
  float altitude = s.altitude;
  // Holds the class's integer result exactly, which a float would not above 2^24.
  double sealevel = s.sealevel;
  if (s.known_altitude)
    sealevel = sensor.getSealevelPressure(s.altitude);
  else
    altitude = sensor.getAltitude(s.sealevel);

  if (s.json) {
    // The class's no-reading values (NaN, 0) become null.
    char t[32] = "null", p[32] = "null", a[32] = "null", l[32] = "null";
    if (std::isfinite(temperature))
      std::snprintf(t, sizeof(t), "%.1f", static_cast<double>(temperature));
    if (pressure != 0)
      std::snprintf(p, sizeof(p), "%d", static_cast<int>(pressure));
    if (std::isfinite(altitude))
      std::snprintf(a, sizeof(a), "%.2f", static_cast<double>(altitude));
    if (sealevel != 0.0)
      std::snprintf(l, sizeof(l), "%.0f", sealevel);
    std::printf("{\"temperature_c\":%s,\"pressure_pa\":%s,\"altitude_m\":%s,\"sealevel_pa\":%s}\n",
                t, p, a, l);
  } else if (s.known_altitude) {
    std::printf("temperature %.1f °C, pressure %d Pa, sea-level pressure %.0f Pa (at %.1f m)\n",
                static_cast<double>(temperature), static_cast<int>(pressure), sealevel,
                static_cast<double>(altitude));
  } else {
    std::printf("temperature %.1f °C, pressure %d Pa, altitude %.2f m (sea level %.0f Pa)\n",
                static_cast<double>(temperature), static_cast<int>(pressure),
                static_cast<double>(altitude), sealevel);
  }
  std::fflush(stdout);
}

void pause_for(double seconds) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char **argv) {
  Settings s;
  const int status = parse(argc, argv, &s);
  if (status >= 0)
    return status;

  orvek::GY65 sensor(s.bus, s.address, static_cast<unsigned char>(s.mode));
  if (!identified(sensor, s))
    return 1;
  for (long n = 0; s.count == 0 || n < s.count; ++n) {
    if (n > 0)
      pause_for(s.interval);
    print_reading(sensor, s);
  }
  return 0;
}
