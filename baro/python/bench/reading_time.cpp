// The C++ side of the binding's overhead: wall time of getPressure through
// the simulated board, as reading_time.py takes it from Python.
//   reading-time BUS MODE COUNT
// prints the mean wall time and the mean CPU time of the process for one
// getPressure call, in microseconds.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <orvek/gy65.hpp>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fputs("usage: reading-time BUS MODE COUNT\n", stderr);
    return 2;
  }
  const int count = std::atoi(argv[3]);
  orvek::GY65 sensor(std::atoi(argv[1]), 0x77, static_cast<unsigned char>(std::atoi(argv[2])));
  sensor.getPressure();  // once before, as the Python side warms up too
  timespec cpu0{}, cpu1{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i)
    sensor.getPressure();
  const std::chrono::duration<double, std::micro> wall = std::chrono::steady_clock::now() - start;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
  const double cpu_us = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) * 1e6 +
                        static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec) / 1e3;
  std::printf("%.1f %.1f\n", wall.count() / count, cpu_us / count);
  return 0;
}
