// An application of liborvek-baro: one reading with the default sensor.
#include <cstdio>

#include <orvek/gy65.hpp>

int main() {
  orvek::GY65 sensor;
  std::printf("%.1f C %d Pa %.2f m\n", static_cast<double>(sensor.getTemperature()),
              static_cast<int>(sensor.getPressure()), static_cast<double>(sensor.getAltitude()));
  return 0;
}
