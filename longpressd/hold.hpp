// longpressd's reading of the power key: which records count, and the hold
// rule that tells a long press from a short one.
#pragma once

#include <linux/input.h>
#include <stdint.h>
#include <time.h>

namespace longpressd {

// The hold being timed. "No press recorded" is a state of its own, so that
// a press read within the first second of the clock still starts a hold.
struct Hold {
  bool recorded = false;
  time_t since = 0;  // whole seconds of the clock reading at the press
};

// @return whether @event is a record of the power key (EV_KEY, KEY_POWER).
bool is_power_key(const input_event &event);

// Follows one power key record of @value (release 0, press 1, auto-repeat
// 2) read at @now, whole seconds of the monotonic clock; writes a warning
// to standard output for any other value.
// @return whether the record is the release that ends a hold of 2 or more
//         seconds.
bool on_power_key(Hold &hold, uint32_t value, time_t now);

}  // namespace longpressd
