// The steps both modes share: the button's press and release, the reset
// script's run, and the pause after a wait for edges that failed.
#pragma once

#include <stdint.h>

namespace shieldwatch {

// The shield's reset button: a machine of two states, fed by either mode
// with the level read back after each reported edge, as the sysfs value
// file's character ('0' or '1').
struct Button {
  uint8_t initial_value;  // the idle level, read once before the first wait
  int button_pressed;     // 1 from a press until its release
};

// Takes one reported edge whose level reads @current_value. In Idle, a level
// that differs from the idle one is a press; whatever edge follows a press
// is its release, which runs @reset_script and waits for it to end. Writes
// the press and release lines at @verbose_level 1 or more.
void take_edge(Button &button, uint8_t current_value, const char *reset_script,
               int verbose_level);

// Runs the reset script as the very file that was checked at start and
// waits for it to end; see reset_script.cpp.
void run_reset_script(const char *path);

// Sleeps 100 ms after a failed wait, so that a failure which repeats at
// once cannot flood standard error; each failure is still reported.
void pause_after_failed_wait();

}  // namespace shieldwatch
