// shieldwatch's command line: see command_line.hpp.
#include "command_line.hpp"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace shieldwatch {

namespace {

// atoi's conversion. A number beyond int is held at the nearer bound, as
// the board's 32-bit C library does, rather than left undefined (64-bit
// glibc would wrap 4294967301 round to line 5).
int to_number(const char *word) {
  // strtoll() itself stops at the bounds of long long, so even longer numbers end at int's bounds.
  // A word without leading digits gives 0, which lets a line name such as "RESET" pass the check
  // for negative numbers.
  const long long n = strtoll(word, nullptr, 10);
  return n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// The sysfs mode's lines: kernel GPIO numbers from 0 up.
bool check_gpio_numbers(const Settings &settings) {
  if (settings.reset_input_gpio < 0) {
    printf("Shield reset input GPIO invalid or not specified (%d)\n", settings.reset_input_gpio);
    return false;
  }
  if (settings.reset_output_gpio < 0) {
    printf("Shield reset output GPIO invalid or not specified (%d)\n", settings.reset_output_gpio);
    return false;
  }
  return true;
}

// A chip's lines: words that only the chip can resolve, an offset or a line
// name (chip_watch.cpp), whatever they look like as numbers. The empty word
// names no line: unnamed lines have that name.
bool check_chip_lines(const Settings &settings) {
  if (settings.reset_input_word == nullptr || *settings.reset_input_word == '\0') {
    puts("Shield reset input line not specified");
    return false;
  }
  if (settings.reset_output_word == nullptr || *settings.reset_output_word == '\0') {
    puts("Shield reset output line not specified");
    return false;
  }
  return true;
}

}  // namespace

void print_usage() {
  fputs(
      "Usage: shieldwatch -i INPUT -o OUTPUT -s RESET_SCRIPT [-v [-v]]\n"
      "       shieldwatch -c CHIP [-d MS] -i INPUT -o OUTPUT -s RESET_SCRIPT [-v [-v]]\n"
      "Drives the shield's reset line OUTPUT low, then high, and runs RESET_SCRIPT\n"
      "after each press and release of the shield's reset button on line INPUT.\n"
      "\n"
      "  -c CHIP    use the GPIO chip's character device: /dev/gpiochip0, 0,\n"
      "             gpiochip0 or its label (gpiodetect lists them); INPUT and\n"
      "             OUTPUT are then offsets or line names (gpioinfo CHIP).\n"
      "             Without -c (or with an empty CHIP) they are sysfs GPIO numbers,\n"
      "             which the kernel deprecates and which move with its probe order:\n"
      "             prefer -c\n"
      "  -d MS      the kernel's debounce of INPUT, 0 to 4294967 ms (-c only)\n"
      "  -i INPUT   the reset button's line\n"
      "  -o OUTPUT  the shield's reset line\n"
      "  -s RESET_SCRIPT  run after each release, as the file itself (no shell)\n"
      "  -v         report presses and releases; -vv also each step and edge\n"
      "  --help     this summary (as the first word)\n"
      "\n"
      "See shieldwatch(8).\n",
      stdout);
}

// Stores pointers into @argv, not copies, so the words must outlive @settings.
void parse_options(int argc, char *argv[], Settings &settings) {
  // '+' asks glibc for POSIX order whatever the environment says (scanning
  // stops at the first non-option word); the ':' after it keeps getopt silent.
  int opt;
  // A letter followed by ':' takes an argument. -v takes none, so "-vv" counts twice.
  while ((opt = getopt(argc, argv, "+:vi:o:s:c:d:")) != -1) {
    switch (opt) {
      case 'v':
        ++settings.verbose_level;
        break;
      case 'i':
        // Number and word are both kept because -c may still follow: which of them applies is
        // known after the last option.
        settings.reset_input_gpio = to_number(optarg);
        settings.reset_input_word = optarg;
        break;
      case 'o':
        settings.reset_output_gpio = to_number(optarg);
        settings.reset_output_word = optarg;
        break;
      case 's':
        settings.reset_script = optarg;
        break;
      case 'c':
        settings.chip = optarg;
        break;
      case 'd':
        settings.debounce_word = optarg;
        break;
      default:  // unknown letter or missing argument: skipped
        break;
    }
  }
}

bool check_settings(Settings &settings) {
  if (!(settings.on_chip() ? check_chip_lines(settings) : check_gpio_numbers(settings)))
    return false;
  if (settings.reset_script == nullptr) {
    puts("Reset script path not specified");
    return false;
  }
  if (access(settings.reset_script, X_OK) != 0) {
    printf("Invalid reset script path specified: %s\n", strerror(errno));
    return false;
  }
  if (settings.debounce_word == nullptr || *settings.debounce_word == '\0')
    return true;
  if (!settings.on_chip()) {
    puts("Debounce (-d) needs the GPIO character device (-c): sysfs GPIO cannot debounce");
    return false;
  }
  // The kernel takes microseconds in 32 bits.
  constexpr unsigned long kMaxDebounceMs = UINT32_MAX / 1000;
  const char *word = settings.debounce_word;
  char *end = nullptr;
  errno = 0;
  const unsigned long ms = strtoul(word, &end, 10);
  if (*word < '0' || *word > '9' || *end != '\0' || errno != 0 || ms > kMaxDebounceMs) {
    printf("Debounce time invalid (%s): milliseconds from 0 to %lu\n", word, kMaxDebounceMs);
    return false;
  }
  settings.debounce_ms = static_cast<uint32_t>(ms);
  return true;
}

}  // namespace shieldwatch
