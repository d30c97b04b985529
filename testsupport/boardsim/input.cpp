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

int event_read(int flags, char *buf, size_t size, std::unique_lock<std::mutex> &lock) {
  Input &s = input();
  fuse_session *session = fuse_get_session(fuse_get_context()->fuse);
  while (s.read_error == 0 && s.events.empty()) {
    if (flags & O_NONBLOCK)
      return -EAGAIN;
    // Interruption and unmounting are only seen by looking.
    if (fuse_interrupted())
      return -EINTR;
    if (fuse_session_exited(session))
      return -EIO;
    s.changed.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (s.read_error)
    return -s.read_error;
  if (size < sizeof(input_event))
    return -EINVAL;
  const input_event ev = s.events.front();
  s.events.pop_front();
  size_t n = sizeof ev;
  if (s.short_bytes) {
    n = std::min(n, s.short_bytes);
    s.short_bytes = 0;
  }
  std::memcpy(buf, &ev, n);
  return static_cast<int>(n);
}

unsigned event_poll() {
  const Input &s = input();
  unsigned mask = s.read_error ? POLLERR | POLLHUP : POLLOUT | POLLWRNORM;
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

std::string input_report() {
  const Input &s = input();
  return "queued " + std::to_string(s.events.size()) + "\nfail " + std::to_string(s.read_error) +
         "\nshort " + std::to_string(s.short_bytes) + "\n";
}

}  // namespace testsupport::boardsim
