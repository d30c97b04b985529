// boardsim's sysfs GPIO lines, sys/class/gpio: export and unexport, and per
// line direction, value and edge. As in sysfs, an open "value" file signals
// the exceptional condition of select() (POLLPRI|POLLERR) from its open, and
// again after each level change that matches "edge", until it is read.
// An output refuses edges (EIO); an armed input may still become an output
// and keeps its edge setting.
// Every function is called with the board mutex held.
#pragma once

#include <string>
#include <string_view>

#include "state.hpp"

namespace testsupport::boardsim {

constexpr int kGpioCount = 512;

bool gpio_exported(int gpio);
// A write to "export" (@do_export) or "unexport". @return 0 or -errno.
int gpio_export(std::string_view text, bool do_export);
// A write to the line's direction, value or edge file. @return 0 or -errno.
int gpio_write(Handle &h, std::string_view text);
// What the line's direction, value or edge file reads; reading "value"
// clears its exceptional condition.
std::string gpio_read(Handle &h);
// The poll() mask of the line's value file.
unsigned gpio_poll(const Handle &h);

// Sets the level line @gpio reads as an input, also before it is exported.
void gpio_set_input(int gpio, int level);
// Forgets every line's history.
void gpio_clear_history();
// One line per line ever exported or set: "N EXPORTED DIRECTION EDGE LEVEL
// [HISTORY...]".
std::string gpio_report();

}  // namespace testsupport::boardsim
