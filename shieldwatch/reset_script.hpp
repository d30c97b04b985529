// The steps both modes share: the reset script's run and the pause after
// a wait for edges that failed.
#pragma once

namespace shieldwatch {

// Runs the reset script as the very file that was checked at start and
// waits for it to end; see reset_script.cpp.
void run_reset_script(const char *path);

// Sleeps 100 ms after a failed wait, so that a failure which repeats at
// once cannot flood standard error; each failure is still reported.
void pause_after_failed_wait();

}  // namespace shieldwatch
