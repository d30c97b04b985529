// shieldwatch's command line: the options it reads and the checks that
// they must pass before anything is touched.
#pragma once

namespace shieldwatch {

struct Settings {
  int verbose_level = 0;
  int reset_input_gpio = -1;
  int reset_output_gpio = -1;
  const char *reset_script = nullptr;  // the command-line word itself
};

// Reads -v, -i N, -o N and -s PATH from @argv with getopt(), up to the
// first word that is no option; a later option overrides an earlier one,
// and an unknown letter or a missing argument is skipped.
void parse_options(int argc, char *argv[], Settings &settings);

// Writes the first failed check's message to standard output.
// @return false when a check failed.
bool check_settings(const Settings &settings);

}  // namespace shieldwatch
