// boardsim's sysfs GPIO lines: see gpio.hpp.
#include "gpio.hpp"

#include <poll.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "parse.hpp"

namespace testsupport::boardsim {

namespace {

// Keeps the state of the simulated lines in one static array, changed both by the test's control
// commands and by programs' writes to the sysfs files. Edges travel by counter: gpio_set_input()
// bumps the line's count and notifies, gpio_poll() compares it with the count in the handle, and
// reading the value file brings the handle up to date. Each open file thus sees an edge
// independently of the others.
enum Edge { edge_none, edge_rising, edge_falling, edge_both };
// Indexed by Edge, so the order must match the enum.
const char *const kEdgeNames[] = {"none", "rising", "falling", "both"};

struct Line {
  bool touched = false;  // listed in sim/gpio
  bool exported = false;
  bool output = false;
  int input_level = 0;
  int output_level = 0;
  Edge edge = edge_none;
  // Bumped by each edge that "edge" selects; an open value file is signalled
  // while the count it saw at its last read differs (0 at open).
  uint64_t events = 1;
  std::string history;  // " i1 o0 ..."

  // The input level is kept while the line is an output and shows again once the direction returns
  // to "in".
  int level() const { return output ? output_level : input_level; }
};

std::array<Line, kGpioCount> &lines() {
  static std::array<Line, kGpioCount> all;
  return all;
}

// Does not check @gpio; callers must keep it within 0 to kGpioCount - 1.
Line &line(int gpio) {
  return lines()[static_cast<size_t>(gpio)];
}

void notify_value(int gpio) {
  notify(
      [gpio](const Handle &h) { return h.node.kind == Kind::gpio_value && h.node.index == gpio; });
}

}  // namespace

bool gpio_exported(int gpio) {
  return line(gpio).exported;
}

void gpio_set_input(int gpio, int level) {
  Line &l = line(gpio);
  // Taken before the update, as the edge test below needs the old level.
  const int before = l.level();
  l.touched = true;
  l.input_level = level;
  // Recorded even when the level stays the same or the line is not exported.
  l.history += level ? " i1" : " i0";
  if (!l.exported || l.output || before == level)
    return;
  const bool rising = level == 1;
  if (l.edge == edge_both || (l.edge == edge_rising && rising) ||
      (l.edge == edge_falling && !rising)) {
    // With edge "rising", going from 0 to 1 takes a fresh count from 1 to 2, so a handle that saw
    // 1 is signalled. The count goes up before the notification so that whoever polls then finds
    // it changed.
    ++l.events;
    notify_value(gpio);
  }
}

int gpio_export(std::string_view text, bool do_export) {
  long long n = 0;
  if (!parse_number(chomp(text), n) || n < 0 || n >= kGpioCount)
    return -EINVAL;
  Line &l = line(static_cast<int>(n));
  if (do_export && l.exported)
    return -EBUSY;
  if (!do_export && !l.exported)
    return -EINVAL;
  l.exported = do_export;
  l.touched = true;
  // Direction and levels survive an unexport; only the edge is reset. Open value files are
  // notified because gpio_poll() signals an unexported line.
  if (!do_export) {
    l.edge = edge_none;
    notify_value(static_cast<int>(n));
  }
  return 0;
}

int gpio_write(Handle &h, std::string_view text) {
  Line &l = line(h.node.index);
  const std::string_view s = chomp(text);
  if (!l.exported)
    return -ENODEV;
  switch (h.node.kind) {
    case Kind::gpio_direction:
      if (s == "in") {
        l.output = false;
      } else if (s == "out" || s == "low" || s == "high") {
        l.output = true;
        // "out" and "low" both drive 0. Direction writes add no history entry.
        l.output_level = s == "high";
      } else {
        return -EINVAL;
      }
      return 0;
    case Kind::gpio_value: {
      long long v = 0;
      if (!l.output)
        return -EPERM;
      if (!parse_number(s, v))
        return -EINVAL;
      // Any nonzero number drives the line high, so "5" reads back as 1. No edge is counted for
      // outputs.
      l.output_level = v != 0;
      l.history += v ? " o1" : " o0";
      return 0;
    }
    case Kind::gpio_edge:
      for (int e = edge_none; e <= edge_both; ++e) {
        if (s == kEdgeNames[e]) {
          // An output cannot take the interrupt that edges need.
          if (l.output && e != edge_none)
            return -EIO;
          l.edge = static_cast<Edge>(e);
          return 0;
        }
      }
      return -EINVAL;
    default:
      return -EIO;
  }
}

std::string gpio_read(Handle &h) {
  Line &l = line(h.node.index);
  switch (h.node.kind) {
    case Kind::gpio_direction:
      return l.output ? "out\n" : "in\n";
    case Kind::gpio_value:
      // Clears the condition for this handle only.
      h.seen_events = l.events;
      return l.level() ? "1\n" : "0\n";
    case Kind::gpio_edge:
      return std::string(kEdgeNames[l.edge]) + "\n";
    default:
      return {};
  }
}

unsigned gpio_poll(const Handle &h) {
  const Line &l = line(h.node.index);
  unsigned mask = kSysfsPollMask;
  if (!l.exported || h.seen_events != l.events)
    mask |= POLLERR | POLLPRI;
  return mask;
}

// Lines stay listed in the report, since "touched" is kept.
void gpio_clear_history() {
  for (Line &l : lines())
    l.history.clear();
}

std::string gpio_report() {
  std::string out;
  for (int n = 0; n < kGpioCount; ++n) {
    const Line &l = line(n);
    if (!l.touched)
      continue;
    // History entries bring their own leading blank, giving for example "5 exported in rising 1 i0
    // i1".
    out += std::to_string(n) + (l.exported ? " exported " : " unexported ") +
           (l.output ? "out " : "in ") + kEdgeNames[l.edge] + " " + std::to_string(l.level()) +
           l.history + "\n";
  }
  return out;
}

}  // namespace testsupport::boardsim
