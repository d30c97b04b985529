// What boardsim's devices share: the kinds of file below the mount point,
// the state of one open file, and the one lock that every request holds
// while it touches a device.
#pragma once

#include <fuse.h>
#include <poll.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace testsupport::boardsim {

enum class Kind {
  none,
  dir,
  gpio_export,
  gpio_unexport,
  gpio_direction,
  gpio_value,
  gpio_edge,
  event,
  i2c,
  i2c_name,    // sysfs: class/i2c-dev/i2c-N/name
  i2c_driver,  // sysfs: bus/i2c/devices/N-00AA/driver, a symbolic link
  sim_gpio,
  sim_input,
  sim_i2c
};

// What poll() reports of a sysfs attribute with nothing to signal.
constexpr unsigned kSysfsPollMask = POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM;

struct Node {
  Kind kind = Kind::none;
  int index = -1;    // GPIO line or I2C bus
  int address = -1;  // I2C: the client's address
};

// One open file.
struct Handle {
  Node node;
  uint64_t seen_events = 0;         // value files
  fuse_pollhandle *poll = nullptr;  // a poll() waiting for a change
  int address = 0;                  // i2c: the selected slave
  uint64_t device = 0;              // event: the input device it opened
  std::string snapshot;             // sim files: what a read returns
};

// Held by every request while it reads or changes a device or the open files.
std::mutex &board_mutex();
// The open files. Called with the mutex held.
std::set<Handle *> &open_handles();

// Wakes the poll()s waiting on the files that @match selects; the kernel
// polls again and so picks up the new state. A handle stays valid for its
// file: a waiter that finds nothing ready after a wake-up polls again
// without a new one and must still be woken later. Called with the mutex
// held.
template <typename Match>
void notify(Match match) {
  for (Handle *h : open_handles())
    if (h->poll && match(*h))
      fuse_notify_poll(h->poll);
}

}  // namespace testsupport::boardsim
