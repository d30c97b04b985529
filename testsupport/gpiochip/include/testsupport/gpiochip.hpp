// A stand-in for the kernel's GPIO character devices /dev/gpiochipN: a
// model of chips and lines served in this process to a program that runs
// with the stand-in preloaded (env()). It answers the uAPI v2 ioctls of
// <linux/gpio.h> as the kernel does for what the tests use: chip and line
// information, line requests (one requester per line, EBUSY for another),
// output values, input levels with both-edge events stamped by
// CLOCK_MONOTONIC, and debounce as the kernel's software debouncer does
// it. A request's lines are released when the program closes its
// descriptor, or ends. A chip's removal meets the program's reads and
// polls as Linux 6.1's does (unplug()).
#pragma once

#include <stdint.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <testsupport/process.hpp>

namespace testsupport::gpiochip {

struct ChipModel {
  std::string label;
  std::vector<std::string> line_names;  // one per line, "" for an unnamed one
  bool edges = true;                    // whether its lines have an interrupt
  int debounce_errno = 0;               // the refusal of any debounce, 0: debounces
};

class Standin {
 public:
  // Chip i is gpiochip<i>; @dir holds the placeholders of their device files
  // ("" for none: the caller makes them), whose owner and mode decide who
  // opens the chip, as a device node's do. The model listens as @name, or
  // under a name of its own where @name is "".
  Standin(std::vector<ChipModel> chips, const std::string &dir, const std::string &name = "");
  ~Standin();
  Standin(const Standin &) = delete;
  Standin &operator=(const Standin &) = delete;

  // The environment that preloads the stand-in and names this model.
  std::vector<std::string> env() const;
  // The chips' device files at /dev/gpiochip<i>, for the program's namespace.
  std::vector<process::Mount> mounts() const;

  // Sets the level at line @offset of chip @chip as the outside drives it.
  void set_input(int chip, uint32_t offset, int level);
  // Removes chip @chip as its driver does when the chip goes (an unplugged
  // USB bridge). As Linux 6.1's gpiochip_remove() waits for the chip's lock,
  // it waits while a read of one of the chip's line requests is in
  // progress (a read that waits for an event holds that lock; a poll does
  // not), up to @bound. Then the chip has gone: its device file no longer
  // opens, ioctls and reads fail with ENODEV, and its requests report
  // POLLHUP | POLLERR to each poll that starts from then on; a poll in
  // progress is not woken, as 6.1 wakes none.
  // @return false when a read still held the chip at @bound: on the kernel
  // the removal would wait for good.
  bool unplug(int chip, std::chrono::milliseconds bound);
  // Holds the line for @consumer, as a kernel driver or another process would.
  void hold(int chip, uint32_t offset, const std::string &consumer);
  // The values the line was driven at as an output, in order.
  std::vector<int> outputs(int chip, uint32_t offset) const;
  // Who holds the line, "" when it is free.
  std::string holder(int chip, uint32_t offset) const;
  // The debounce period the line was requested with, in microseconds.
  uint32_t debounce_us(int chip, uint32_t offset) const;
  // Writes @size bytes of a record on the line's event descriptor, which a
  // whole record never is. @return false when the line is not requested.
  bool write_short_record(int chip, uint32_t offset, size_t size);

 private:
  struct Model;
  std::unique_ptr<Model> model_;
};

}  // namespace testsupport::gpiochip
