// Cost of a measurement beyond its fixed waits. Per oversampling setting:
// wall time of getPressure (the benchmark's Time column, real time), the
// ratio of that time to the sum of the conversion waits (5 ms plus 5, 8, 14
// or 26 ms), and the CPU time per call (the CPU column).
#include <benchmark/benchmark.h>

#include <chrono>

#include <orvek/gy65.hpp>
#include <testsupport/lowio_sim.hpp>

using namespace testsupport;

namespace {

constexpr double kWaitsUs[4] = {5000 + 5000, 5000 + 8000, 5000 + 14000, 5000 + 26000};

// Runs @measure for the benchmark's iterations and reports its wall time per
// call against @waits_us, the sum of its conversion waits.
template <class Measure>
void against_waits(benchmark::State &state, double waits_us, Measure measure) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(measure());
  const std::chrono::duration<double, std::micro> wall = std::chrono::steady_clock::now() - start;
  const double per_call = wall.count() / static_cast<double>(state.iterations());
  state.counters["waits_us"] = waits_us;
  state.counters["wall_us"] = per_call;
  state.counters["ratio"] = per_call / waits_us;
}

void BM_GetPressure(benchmark::State &state) {
  const int oss = static_cast<int>(state.range(0));
  lowio_sim::Sim sim;
  orvek::GY65 sensor(1, 0x77, static_cast<unsigned char>(oss));
  against_waits(state, kWaitsUs[oss], [&] { return sensor.getPressure(); });
}

void BM_GetTemperature(benchmark::State &state) {
  lowio_sim::Sim sim;
  orvek::GY65 sensor(1, 0x77, 3);
  against_waits(state, 5000, [&] { return sensor.getTemperature(); });
}

}  // namespace

BENCHMARK(BM_GetPressure)->DenseRange(0, 3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetTemperature)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
