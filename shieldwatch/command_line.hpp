// shieldwatch's command line: the options it reads and the checks that
// they must pass before anything is touched.
#pragma once

#include <stdint.h>

namespace shieldwatch {

struct Settings {
  int verbose_level = 0;
  int reset_input_gpio = -1;
  int reset_output_gpio = -1;
  const char *reset_script = nullptr;  // the command-line word itself
  // The words themselves as well: on a chip they are offsets or line names.
  const char *reset_input_word = nullptr;
  const char *reset_output_word = nullptr;
  // The GPIO chip (-c); none or "" is the sysfs mode, so that a unit can
  // pass an empty setting through.
  const char *chip = nullptr;
  // -d as given ("" is none), and the milliseconds it passed the checks as.
  const char *debounce_word = nullptr;
  uint32_t debounce_ms = 0;

  bool on_chip() const { return chip != nullptr && *chip != '\0'; }
};

// Writes the summary of the options (--help) to standard output.
void print_usage();

// Reads -v, -i N, -o N, -s PATH, -c CHIP and -d MS from @argv with getopt(), up to the
// first word that is no option; a later option overrides an earlier one,
// and an unknown letter or a missing argument is skipped.
void parse_options(int argc, char *argv[], Settings &settings);

// Writes the first failed check's message to standard output, and sets
// debounce_ms from a debounce that passed. The lines are checked by their
// mode: sysfs GPIO numbers, or on a chip words that must be given.
// @return false when a check failed.
bool check_settings(Settings &settings);

}  // namespace shieldwatch
