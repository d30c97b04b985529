// boardsim's input event device: see input.hpp.
#include "input.hpp"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>

#include "state.hpp"

namespace testsupport::boardsim {

namespace {

struct Input {
  std::condition_variable changed;
  std::deque<input_event> events;
  int read_error = 0;
  size_t short_bytes = 0;
  bool present = true;
  // Counts the devices that appeared at the node: a file opened on one that
  // went away stays dead, as on the kernel, even once another is plugged.
  uint64_t device = 0;
};

Input &input() {
  static Input s;
  return s;
}

void notify_input() {
  input().changed.notify_all();
  notify([](const Handle &h) { return h.node.kind == Kind::event; });
}

}  // namespace

bool input_present() {
  return input().present;
}

uint64_t input_device() {
  return input().device;
}

int event_read(const Handle &h, int flags, char *buf, size_t size,
               std::unique_lock<std::mutex> &lock) {
  Input &s = input();
  // The kernel's evdev refuses a buffer too small for one record before it
  // looks at anything else, and a read of 0 bytes only checks for errors.
  if (size != 0 && size < sizeof(input_event))
    return -EINVAL;
  fuse_session *session = fuse_get_session(fuse_get_context()->fuse);
  for (;;) {
    if (h.device != s.device)
      return -ENODEV;
    if (s.read_error)
      return -s.read_error;
    if (s.events.empty() && (flags & O_NONBLOCK))
      return -EAGAIN;
    if (size == 0)
      return 0;
    if (!s.events.empty())
      break;
    // Interruption and unmounting are only seen by looking.
    if (fuse_interrupted())
      return -EINTR;
    if (fuse_session_exited(session))
      return -EIO;
    s.changed.wait_for(lock, std::chrono::milliseconds(50));
  }
  // As many whole records as fit, as the kernel hands them out; an injected
  // short read cuts the first one and ends the read there.
  if (s.short_bytes) {
    const size_t n = std::min(sizeof(input_event), s.short_bytes);
    s.short_bytes = 0;
    std::memcpy(buf, &s.events.front(), n);
    s.events.pop_front();
    return static_cast<int>(n);
  }
  size_t n = 0;
  while (n + sizeof(input_event) <= size && !s.events.empty()) {
    std::memcpy(buf + n, &s.events.front(), sizeof(input_event));
    s.events.pop_front();
    n += sizeof(input_event);
  }
  return static_cast<int>(n);
}

int event_write(const Handle &h, const char *buf, size_t size) {
  Input &s = input();
  if (size != 0 && size < sizeof(input_event))
    return -EINVAL;
  if (h.device != s.device)
    return -ENODEV;
  if (s.read_error)
    return -s.read_error;
  // Whole records are injected; the kernel drops a partial one at the end.
  size_t n = 0;
  for (; n + sizeof(input_event) <= size; n += sizeof(input_event)) {
    input_event ev;
    std::memcpy(&ev, buf + n, sizeof ev);
    s.events.push_back(ev);
  }
  if (n)
    notify_input();
  return static_cast<int>(n);
}

unsigned event_poll(const Handle &h) {
  const Input &s = input();
  const bool gone = h.device != s.device || s.read_error;
  unsigned mask = gone ? POLLERR | POLLHUP : POLLOUT | POLLWRNORM;
  if (!s.events.empty())
    mask |= POLLIN | POLLRDNORM;
  return mask;
}

void input_queue(uint16_t type, uint16_t code, int32_t value) {
  input_event ev{};
  ev.type = type;
  ev.code = code;
  ev.value = value;
  input().events.push_back(ev);
  notify_input();
}

void input_fail(int err) {
  input().read_error = err;
  notify_input();
}

void input_short(size_t bytes) {
  input().short_bytes = bytes;
  notify_input();
}

void input_clear() {
  input().events.clear();
}

void input_unplug() {
  Input &s = input();
  if (!s.present)
    return;
  s.present = false;
  ++s.device;
  notify_input();
}

void input_plug() {
  Input &s = input();
  s.present = true;
  s.events.clear();
  s.read_error = 0;
  s.short_bytes = 0;
}

std::string input_report() {
  const Input &s = input();
  return "queued " + std::to_string(s.events.size()) + "\nfail " + std::to_string(s.read_error) +
         "\nshort " + std::to_string(s.short_bytes) + "\npresent " +
         std::to_string(s.present ? 1 : 0) + "\n";
}

}  // namespace testsupport::boardsim
