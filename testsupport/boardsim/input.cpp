// boardsim's input event device: see input.hpp.
#include "input.hpp"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/input.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "state.hpp"

namespace testsupport::boardsim {

namespace {

// What a device tells of itself.
struct Caps {
  std::string name;
  std::vector<uint16_t> keys;
};

struct Input {
  std::condition_variable changed;
  // Each open file has a queue of its own and gets every record, as an
  // evdev client does. Records queued while no file is open wait for the
  // first one to open: tests may queue before the program opens.
  std::map<const Handle *, std::deque<input_event>> queues;
  std::deque<input_event> pending;
  int read_error = 0;
  size_t short_bytes = 0;
  bool present = true;
  // Counts the devices that appeared at the node: a file opened on one that
  // went away stays dead, as on the kernel, even once another is plugged.
  uint64_t device = 0;
  std::vector<unsigned> requests;  // control requests (ioctl) received
  // By device number: the watched device, a power key, and those added.
  std::map<int, Caps> caps{{kWatchedEvent, {"Velmar power key", {KEY_POWER}}}};
};

Input &input() {
  static Input s;
  return s;
}

// The queues of the files open on the device that is there now.
template <typename Each>
void for_each_reader(Input &s, Each each) {
  for (auto &[reader, events] : s.queues)
    if (reader->device == s.device)
      each(events);
}

// A device other than the watched one, whose records never come.
bool quiet(const Handle &h) {
  return h.node.index != kWatchedEvent;
}

// A read of a quiet device, which blocks until it is interrupted.
int quiet_read(int flags, size_t size, std::unique_lock<std::mutex> &lock) {
  if (flags & O_NONBLOCK)
    return -EAGAIN;
  if (size == 0)
    return 0;
  fuse_session *session = fuse_get_session(fuse_get_context()->fuse);
  while (!fuse_interrupted() && !fuse_session_exited(session))
    input().changed.wait_for(lock, std::chrono::milliseconds(50));
  return fuse_interrupted() ? -EINTR : -EIO;
}

// evdev's answer to EVIOCGBIT(EV_KEY, size): the key bits, in longs of the
// caller's width, which on little-endian x86 are the bits of bytes.
int key_bits(const Caps &caps, unsigned char *data, size_t size) {
  constexpr size_t kBytes = size_t{KEY_MAX + 1 + 63} / 64 * 8;  // the same in 32 and 64 bits
  std::fill_n(data, size, 0);
  for (uint16_t key : caps.keys)
    if (key / 8u < size)
      data[key / 8] = static_cast<unsigned char>(data[key / 8] | 1u << (key % 8));
  return static_cast<int>(std::min(size, kBytes));
}

// evdev's answer to EVIOCGNAME(size): the name with its NUL, cut to size
// (and then without it).
int name_bytes(const Caps &caps, unsigned char *data, size_t size) {
  std::fill_n(data, size, 0);
  const size_t n = std::min(size, caps.name.size() + 1);
  std::copy_n(caps.name.c_str(), n, data);
  return static_cast<int>(n);
}

void notify_input() {
  input().changed.notify_all();
  notify([](const Handle &h) { return h.node.kind == Kind::event; });
}

}  // namespace

bool input_present() {
  return input().present;
}

bool input_node(int number) {
  return number == kWatchedEvent ? input().present : input().caps.count(number) != 0;
}

std::vector<int> input_nodes() {
  std::vector<int> numbers;
  for (const auto &[number, caps] : input().caps)
    if (input_node(number))
      numbers.push_back(number);
  return numbers;
}

uint64_t input_device() {
  return input().device;
}

void event_open(const Handle &h) {
  if (quiet(h))
    return;
  Input &s = input();
  s.queues[&h] = std::move(s.pending);
  s.pending.clear();
}

void event_release(const Handle &h) {
  input().queues.erase(&h);
}

int event_read(const Handle &h, int flags, char *buf, size_t size,
               std::unique_lock<std::mutex> &lock) {
  Input &s = input();
  // The kernel's evdev refuses a buffer too small for one record before it
  // looks at anything else, and a read of 0 bytes only checks for errors.
  if (size != 0 && size < sizeof(input_event))
    return -EINVAL;
  if (quiet(h))
    return quiet_read(flags, size, lock);
  fuse_session *session = fuse_get_session(fuse_get_context()->fuse);
  std::deque<input_event> &events = s.queues[&h];
  for (;;) {
    if (h.device != s.device)
      return -ENODEV;
    if (s.read_error)
      return -s.read_error;
    if (events.empty() && (flags & O_NONBLOCK))
      return -EAGAIN;
    if (size == 0)
      return 0;
    if (!events.empty())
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
    std::memcpy(buf, &events.front(), n);
    events.pop_front();
    return static_cast<int>(n);
  }
  size_t n = 0;
  while (n + sizeof(input_event) <= size && !events.empty()) {
    std::memcpy(buf + n, &events.front(), sizeof(input_event));
    events.pop_front();
    n += sizeof(input_event);
  }
  return static_cast<int>(n);
}

int event_write(const Handle &h, const char *buf, size_t size) {
  Input &s = input();
  if (size != 0 && size < sizeof(input_event))
    return -EINVAL;
  if (quiet(h))
    return static_cast<int>(size / sizeof(input_event) * sizeof(input_event));
  if (h.device != s.device)
    return -ENODEV;
  if (s.read_error)
    return -s.read_error;
  // Whole records are injected; the kernel drops a partial one at the end.
  size_t n = 0;
  for (; n + sizeof(input_event) <= size; n += sizeof(input_event)) {
    input_event ev;
    std::memcpy(&ev, buf + n, sizeof ev);
    for_each_reader(s, [&](std::deque<input_event> &events) { events.push_back(ev); });
  }
  if (n)
    notify_input();
  return static_cast<int>(n);
}

unsigned event_poll(const Handle &h) {
  if (quiet(h))
    return POLLOUT | POLLWRNORM;
  Input &s = input();
  const bool gone = h.device != s.device || s.read_error;
  unsigned mask = gone ? POLLERR | POLLHUP : POLLOUT | POLLWRNORM;
  if (!s.queues[&h].empty())
    mask |= POLLIN | POLLRDNORM;
  return mask;
}

int event_ioctl(const Handle &h, unsigned cmd, void *data) {
  Input &s = input();
  s.requests.push_back(cmd);
  if (!quiet(h) && h.device != s.device)
    return -ENODEV;
  const Caps &caps = s.caps[h.node.index];
  auto *bytes = static_cast<unsigned char *>(data);
  const size_t size = _IOC_SIZE(cmd);
  if (_IOC_DIR(cmd) != _IOC_READ || _IOC_TYPE(cmd) != 'E' || !bytes)
    return -ENOTTY;
  if (_IOC_NR(cmd) == _IOC_NR(EVIOCGNAME(0)))
    return name_bytes(caps, bytes, size);
  if (_IOC_NR(cmd) == _IOC_NR(EVIOCGBIT(EV_KEY, 0)))
    return key_bits(caps, bytes, size);
  return -ENOTTY;
}

void input_queue(uint16_t type, uint16_t code, int32_t value) {
  input_event ev{};
  ev.type = type;
  ev.code = code;
  ev.value = value;
  Input &s = input();
  bool read = false;
  for_each_reader(s, [&](std::deque<input_event> &events) {
    events.push_back(ev);
    read = true;
  });
  if (!read)
    s.pending.push_back(ev);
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
  Input &s = input();
  s.pending.clear();
  for (auto &[reader, events] : s.queues)
    events.clear();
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
  s.pending.clear();
  s.read_error = 0;
  s.short_bytes = 0;
}

void input_device_caps(int number, const std::string &name, const std::vector<uint16_t> &keys) {
  input().caps[number] = {name, keys};
}

std::string input_report() {
  Input &s = input();
  // What the reader furthest behind has yet to read.
  size_t queued = s.pending.size();
  for_each_reader(s, [&](std::deque<input_event> &events) {
    queued = std::max(queued, events.size());
  });
  std::string report = "queued " + std::to_string(queued) + "\nfail " +
                       std::to_string(s.read_error) + "\nshort " +
                       std::to_string(s.short_bytes) + "\npresent " +
                       std::to_string(s.present ? 1 : 0) + "\n";
  for (unsigned cmd : s.requests) {
    char line[32];
    snprintf(line, sizeof line, "ioctl 0x%x\n", cmd);
    report += line;
  }
  return report;
}

}  // namespace testsupport::boardsim
