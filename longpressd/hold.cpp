// longpressd's reading of the power key: see hold.hpp.
#include "hold.hpp"

#include <stdio.h>

namespace longpressd {

namespace {

constexpr uint32_t kRelease = 0;
constexpr uint32_t kPress = 1;
constexpr uint32_t kAutoRepeat = 2;
constexpr time_t kLongPressSeconds = 2;

}  // namespace

bool is_power_key(const input_event &event) {
  return event.type == EV_KEY && event.code == KEY_POWER;
}

bool on_power_key(Hold &hold, uint32_t value, time_t now) {
  switch (value) {
    case kPress:
      // A second press restarts the timing, even when a hold is already recorded.
      hold = {true, now};
      return false;
    case kAutoRepeat:
      // Repeats leave a recorded press time alone.
      if (!hold.recorded)
        hold = {true, now};
      return false;
    case kRelease: {
      // Whole seconds are subtracted: 10.9 s to 12.05 s counts as 12 - 10 = 2. Without a recorded
      // press the result is 0.
      time_t held = hold.recorded ? now - hold.since : 0;
      hold = {};
      return held >= kLongPressSeconds;
    }
    // The hold stays as it was.
    default:
      printf("Warning: unhandled PWR button event value: %u\n", value);
      return false;
  }
}

}  // namespace longpressd
