// The C++ side of the comparison: reads a sensor with orvek::GY65 as an
// application would and prints each result exactly, for the Python tests.
//   gy65-values BUS ADDRESS MODE SEALEVEL ALTITUDE
// prints "temperature %a", "pressure %d", "altitude %a", "sealevel %d", one
// reading each, in that order.
#include <cstdio>
#include <cstdlib>

#include <orvek/gy65.hpp>

int main(int argc, char **argv) {
  if (argc != 6) {
    std::fputs("usage: gy65-values BUS ADDRESS MODE SEALEVEL ALTITUDE\n", stderr);
    return 2;
  }
  orvek::GY65 sensor(std::atoi(argv[1]), static_cast<int>(std::strtol(argv[2], nullptr, 0)),
                     static_cast<unsigned char>(std::atoi(argv[3])));
  const float sealevel = std::strtof(argv[4], nullptr);
  const float altitude = std::strtof(argv[5], nullptr);
  std::printf("temperature %a\n", static_cast<double>(sensor.getTemperature()));
  std::printf("pressure %d\n", static_cast<int>(sensor.getPressure()));
  std::printf("altitude %a\n", static_cast<double>(sensor.getAltitude(sealevel)));
  std::printf("sealevel %d\n", static_cast<int>(sensor.getSealevelPressure(altitude)));
  return 0;
}
