// shieldwatch's character-device mode: the shield's lines as lines of a
// GPIO chip (/dev/gpiochipN), requested by the process itself.
#pragma once

#include "command_line.hpp"

namespace shieldwatch {

// The exit status when the chip goes while watched. Not 1, a fault: a
// device-bound unit lists it in SuccessExitStatus=, so that the watcher's
// own end and systemd's stop (SIGTERM, a clean end) leave it inactive in
// either order, not failed.
constexpr int kChipGoneStatus = 2;

// Pulses the output line low and high and keeps it, then watches the input
// line's edges and runs the reset script after each press and release, as
// the sysfs mode does. Returns only when a fault ends it or the chip goes.
// @return the exit status after its message on standard error: 1 for a
// chip or line fault, kChipGoneStatus when the chip has gone.
int watch_chip(const Settings &settings);

}  // namespace shieldwatch
