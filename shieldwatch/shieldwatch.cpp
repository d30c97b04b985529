// shieldwatch: pulses a shield's reset output line low and high, then
// watches the shield's reset button on a GPIO input line and runs the reset
// script after each press and release. Runs until a signal ends it. The
// lines are sysfs GPIO numbers, or with -c lines of a GPIO character device
// (chip_watch.cpp).
//
//   shieldwatch [-c chip [-d ms]] -i <input> -o <output> -s <reset script> [-v [-v]]
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "chip_watch.hpp"
#include "command_line.hpp"
#include "reset_script.hpp"

namespace {

using shieldwatch::Button;
using shieldwatch::pause_after_failed_wait;
using shieldwatch::Settings;

// SHIELDWATCH_GPIO_ROOT comes from the build.
constexpr const char kGpioRoot[] = SHIELDWATCH_GPIO_ROOT;
constexpr const char kGpioExport[] = SHIELDWATCH_GPIO_ROOT "/export";

// The longest of the commands and the value file's path, which cmd_buf holds.
#define DIRECTION_OUT_FORMAT "echo out > %s/gpio%d/direction "
// Its length: the format without its "%s" and "%d", the root, and a line
// number of up to ten digits (0..INT_MAX). A GPIO root too long for it is a
// build error, never a cut command.
constexpr size_t kLongestCommand = sizeof DIRECTION_OUT_FORMAT - 1 - 4 + sizeof kGpioRoot - 1 + 10;
constexpr size_t kCmdBufSize = 140;
static_assert(kLongestCommand < kCmdBufSize, "SHIELDWATCH_GPIO_ROOT is too long");

// The wait loop's state, zero at start.
int value_fd;
fd_set except_fds;
int select_result;
uint8_t current_value;
Button button;  // the idle level and the press

void run_command(const char *cmd, int verbose_level) {
  if (verbose_level >= 2)
    printf("Exec:%s\n", cmd);
  // The command's result is not examined: a failing step is followed by
  // the next one.
  [[maybe_unused]] const int status = system(cmd);
}

// Pulses the shield's reset low then high, then makes the button line an
// input that reports both edges. Each command runs whatever became of the
// ones before it.
void prepare_lines(const Settings &settings, char (&cmd_buf)[kCmdBufSize]) {
  const int out = settings.reset_output_gpio;
  const int in = settings.reset_input_gpio;
  const int verbose_level = settings.verbose_level;
  snprintf(cmd_buf, sizeof cmd_buf, "echo  %d  > %s ", out, kGpioExport);
  run_command(cmd_buf, verbose_level);
  snprintf(cmd_buf, sizeof cmd_buf, DIRECTION_OUT_FORMAT, kGpioRoot, out);
  run_command(cmd_buf, verbose_level);
  snprintf(cmd_buf, sizeof cmd_buf, "echo 0 > %s/gpio%d/value ", kGpioRoot, out);
  run_command(cmd_buf, verbose_level);
  snprintf(cmd_buf, sizeof cmd_buf, "echo 1 > %s/gpio%d/value ", kGpioRoot, out);
  run_command(cmd_buf, verbose_level);
  snprintf(cmd_buf, sizeof cmd_buf, "echo  %d  > %s ", in, kGpioExport);
  run_command(cmd_buf, verbose_level);
  snprintf(cmd_buf, sizeof cmd_buf, "echo in > %s/gpio%d/direction ", kGpioRoot, in);
  run_command(cmd_buf, verbose_level);
  snprintf(cmd_buf, sizeof cmd_buf, "echo both > %s/gpio%d/edge ", kGpioRoot, in);
  run_command(cmd_buf, verbose_level);
}

// A failed read leaves current_value as it was.
void read_value() {
  lseek(value_fd, 0, SEEK_SET);
  [[maybe_unused]] const ssize_t got = read(value_fd, &current_value, 1);
}

}  // namespace

int main(int argc, char *argv[]) {
  // A service manager or a pipe would make standard output fully buffered:
  // lines would come late, out of order with the commands' own output, and
  // be lost when a signal ends the program.
  static char stdout_buf[BUFSIZ];
  setvbuf(stdout, stdout_buf, _IOLBF, sizeof stdout_buf);

  if (argc > 1 && strcmp(argv[1], "--help") == 0) {
    shieldwatch::print_usage();
    return 0;
  }
  Settings settings;
  char cmd_buf[kCmdBufSize];
  shieldwatch::parse_options(argc, argv, settings);
  if (!shieldwatch::check_settings(settings))
    return 1;
  if (settings.on_chip())
    return shieldwatch::watch_chip(settings);

  prepare_lines(settings, cmd_buf);

  snprintf(cmd_buf, sizeof cmd_buf, "%s/gpio%d/value", kGpioRoot, settings.reset_input_gpio);
  if (settings.verbose_level >= 2)
    printf("Opening for select:%s\n", cmd_buf);
  value_fd = open(cmd_buf, O_RDWR);
  if (value_fd < 0) {
    fprintf(stderr, "Failed to open:%s\n", cmd_buf);
    return 1;
  }
  // select() cannot watch a descriptor beyond its set; only a start with
  // about a thousand inherited open files gets one, and that is refused.
  if (value_fd >= FD_SETSIZE) {
    fprintf(stderr, "Descriptor %d of %s is beyond select's limit of %d\n", value_fd, cmd_buf,
            FD_SETSIZE);
    return 1;
  }

  // This read is also what lets the first wait block until an edge.
  read_value();
  button.initial_value = current_value;
  if (settings.verbose_level >= 2)
    printf("Gpio val:%d\n", current_value);

  for (;;) {
    FD_ZERO(&except_fds);
    FD_SET(value_fd, &except_fds);
    select_result = select(value_fd + 1, nullptr, nullptr, &except_fds, nullptr);
    const int wait_errno = errno;  // the next line may change errno
    if (settings.verbose_level >= 2)
      printf("Select event received : returned:%d\n", select_result);

    if (select_result < 0) {
      fprintf(stderr, "critical fault during select errno=%d", wait_errno);
      pause_after_failed_wait();
      continue;
    }
    if (select_result == 0) {
      fprintf(stderr, "select timeout\n");
      pause_after_failed_wait();
      continue;
    }
    if (!FD_ISSET(value_fd, &except_fds))
      continue;

    if (settings.verbose_level >= 2)
      puts("Select event received : from GPIO interrupt pin");
    read_value();
    if (settings.verbose_level >= 2)
      printf("Gpio val:%d\n", current_value);
    shieldwatch::take_edge(button, current_value, settings.reset_script, settings.verbose_level);
  }
}
