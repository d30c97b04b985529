// shieldwatch's character-device mode: the shield's lines as lines of a
// GPIO chip (/dev/gpiochipN), requested by the process itself.
#pragma once

#include "command_line.hpp"

namespace shieldwatch {

// Pulses the output line low and high and keeps it, then watches the input
// line's edges and runs the reset script after each press and release, as
// the sysfs mode does. Returns only when a chip or line fault ends it.
// @return 1, the exit status, after the fault's message on standard error.
int watch_chip(const Settings &settings);

}  // namespace shieldwatch
