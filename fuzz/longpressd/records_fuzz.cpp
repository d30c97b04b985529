// Fuzzes the power key watcher's handling of its record stream: the
// program's own record filter and hold rule, fed records and clock readings
// from the input, checked against a plainly written model of both.
//
// Input: 9-byte steps: type (2), code (2), value (4), then one byte of
// seconds that the clock advances before the record's reading.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hold.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The warnings of unknown values would flood the fuzzer's output.
  if (!freopen("/dev/null", "w", stdout))
    abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  longpressd::Hold hold;
  bool model_recorded = false;
  int64_t model_since = 0;
  int64_t now = 0;
  for (; size >= 9; data += 9, size -= 9) {
    input_event event{};
    uint32_t value;
    memcpy(&event.type, data, 2);
    memcpy(&event.code, data + 2, 2);
    memcpy(&value, data + 4, 4);
    event.value = static_cast<int32_t>(value);
    now += data[8];

    // Only the power key counts: type 1 (EV_KEY), code 116 (KEY_POWER).
    const bool counted = longpressd::is_power_key(event);
    if (counted != (event.type == 1 && event.code == 116))
      abort();
    if (!counted)
      continue;

    const bool started = longpressd::on_power_key(hold, value, static_cast<time_t>(now));

    bool model_started = false;
    if (value == 1 || (value == 2 && !model_recorded)) {
      model_recorded = true;
      model_since = now;
    } else if (value == 0) {
      model_started = model_recorded && now - model_since >= 2;
      model_recorded = false;
    }
    if (started != model_started || hold.recorded != model_recorded ||
        (model_recorded && hold.since != model_since))
      abort();
  }
  return 0;
}
