// longpressd: watches the power key on the board's input event device and,
// after each release that ends a hold of 2 or more whole seconds, starts the
// board's setup tool with its one-time setup option.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "hold.hpp"
#include "key_check.hpp"

// LONGPRESSD_EVENT_DEVICE and LONGPRESSD_SETUP_COMMAND come from the build.

namespace {

// Whole seconds of the monotonic clock: the wall clock may be stepped by
// years when it is first synchronised after boot.
time_t now_seconds() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

void run_setup_tool() {
  puts("Velmar PWR button was pressed more than 2s, starting OOBE service..");
  // The notice, and any warnings buffered before it, go out before the
  // tool writes to the same output.
  fflush(stdout);
  // Whatever the tool does, and even a shell that cannot start, the watcher
  // goes on watching; the variable only quiets fortified builds.
  [[maybe_unused]] const int status = system(LONGPRESSD_SETUP_COMMAND);
}

}  // namespace

int main() {
  int fd = open(LONGPRESSD_EVENT_DEVICE, O_RDONLY);
  if (fd < 0) {
    perror("Can't open " LONGPRESSD_EVENT_DEVICE " device");
    return 255;
  }
  longpressd::check_power_key(fd);

  struct pollfd wait_set = {fd, POLLIN, 0};
  longpressd::Hold hold;
  for (;;) {
    int ready = poll(&wait_set, 1, -1);
    if (ready < 0) {
      perror("Failed to poll " LONGPRESSD_EVENT_DEVICE " device");
      break;
    }
    if (ready == 0)
      continue;

    struct input_event event;
    ssize_t got = read(fd, &event, sizeof event);
    if (got < 0) {
      perror("Reading of " LONGPRESSD_EVENT_DEVICE " events failed");
      break;
    }
    if (got != static_cast<ssize_t>(sizeof event)) {
      perror("Wrong size of input_event struct");
      break;
    }
    if (!longpressd::is_power_key(event))
      continue;

    if (longpressd::on_power_key(hold, static_cast<uint32_t>(event.value), now_seconds()))
      run_setup_tool();
  }

  close(fd);
  return 1;
}
