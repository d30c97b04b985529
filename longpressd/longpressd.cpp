// longpressd: watches the power key on the board's input event device and,
// after each release that ends a hold of 2 or more whole seconds, starts the
// board's setup tool with its one-time setup option.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#ifndef LONGPRESSD_EVENT_DEVICE
#define LONGPRESSD_EVENT_DEVICE "/dev/input/event1"
#endif
#ifndef LONGPRESSD_SETUP_COMMAND
#define LONGPRESSD_SETUP_COMMAND "/usr/bin/configure_velmar --enableOneTimeSetup"
#endif

namespace {

constexpr uint32_t kRelease = 0;
constexpr uint32_t kPress = 1;
constexpr uint32_t kAutoRepeat = 2;
constexpr time_t kLongPressSeconds = 2;

// The hold being timed. "No press recorded" is a state of its own, so that
// a press read within the first second of the clock still starts a hold.
struct Hold {
  bool recorded = false;
  time_t since = 0;  // whole seconds of the clock reading at the press
};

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
  [[maybe_unused]] int status = system(LONGPRESSD_SETUP_COMMAND);
}

// Follows one power key record read at @now; returns whether it ends a
// long press.
bool on_power_key(Hold &hold, uint32_t value, time_t now) {
  switch (value) {
    case kPress:
      hold = {true, now};
      return false;
    case kAutoRepeat:
      if (!hold.recorded)
        hold = {true, now};
      return false;
    case kRelease: {
      time_t held = hold.recorded ? now - hold.since : 0;
      hold = {};
      return held >= kLongPressSeconds;
    }
    default:
      printf("Warning: unhandled PWR button event value: %u\n", value);
      return false;
  }
}

}  // namespace

int main() {
  int fd = open(LONGPRESSD_EVENT_DEVICE, O_RDONLY);
  if (fd < 0) {
    perror("Can't open " LONGPRESSD_EVENT_DEVICE " device");
    return 255;
  }

  struct pollfd wait_set = {fd, POLLIN, 0};
  Hold hold;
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
    if (event.type != EV_KEY || event.code != KEY_POWER)
      continue;

    if (on_power_key(hold, static_cast<uint32_t>(event.value), now_seconds()))
      run_setup_tool();
  }

  close(fd);
  return 1;
}
