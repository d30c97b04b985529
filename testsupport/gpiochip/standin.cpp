// The model behind the /dev/gpiochipN stand-in: see gpiochip.hpp. One
// thread serves the preloaded programs' calls and the debounce timers;
// the test's calls change the model under the same lock.
#include <testsupport/gpiochip.hpp>

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "wire.h"

namespace testsupport::gpiochip {

namespace {

uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// A line held through hold() has a holder but no request: programs get EBUSY for it and no event
// is sent. level, value and outputs outlive a release; the other settings of a request do not.
struct Line {
  std::string name;
  std::string holder;  // "" when free
  int request = -1;    // the request holding it, -1 for none or an outside holder
  uint64_t flags = 0;  // as requested
  int level = 0;       // driven from outside (an input)
  int value = 0;       // driven by the program (an output)
  std::vector<int> outputs;
  uint32_t debounce_us = 0;
  int reported = 0;         // the level of the last event, for the debouncer
  uint64_t deadline = 0;    // when the debouncer looks again, 0 for never
  uint32_t line_seqno = 0;
};

struct Chip {
  ChipModel model;
  std::vector<Line> lines;
  // Its removal: waiting for the lock (reads of its requests), then done.
  bool removing = false;
  bool removed = false;
};

struct Request {
  int chip;
  // Position i here is bit i in the masks and values of the request's calls, whatever the line's
  // offset is.
  std::vector<uint32_t> offsets;
  int events;   // our end of the event socket
  int control;  // our end of the control socket
  // Counts the events of the whole request, while Line::line_seqno counts those of one line.
  uint32_t seqno = 0;
  bool reading = false;  // a read of it is in progress, holding the chip's lock
};

}  // namespace

// The methods take no lock themselves, but for run(): run() and the test's calls hold it around
// them. The destructor calls release() without it, once the thread has ended.
struct Standin::Model {
  std::mutex lock;
  // Signalled when a read ends or its request is released; unplug() waits on it.
  std::condition_variable read_ended;
  std::vector<Chip> chips;
  std::string name, dir;
  int listener = -1;
  int wake[2] = {-1, -1};
  std::map<int, int> connections;  // chip descriptor (ours) -> chip
  std::map<int, Request> requests;  // by id
  // Ids only count up, so a number left in use nowhere is not given to a later request.
  int next_request = 0;
  std::atomic<bool> stop{false};
  std::thread thread;

  // Throws std::out_of_range for a chip or an offset that the model does not have.
  Line &line(int chip, uint32_t offset) { return chips.at(static_cast<size_t>(chip)).lines.at(offset); }

  // Makes the poll() in run() return, so that it sees stop or works out its timeout anew. The pipe
  // does not block: when it is full the write fails, and a wake-up is pending anyway.
  void poke() { [[maybe_unused]] const ssize_t n = write(wake[1], "x", 1); }

  void emit(int id, uint32_t offset, int level) {
    Request &r = requests.at(id);
    Line &l = line(r.chip, offset);
    gpio_v2_line_event event{};
    event.timestamp_ns = now_ns();
    event.id = level ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
    event.offset = offset;
    // Both numbers go up before the send, so an event dropped by a full queue leaves a gap that
    // the program can see.
    event.seqno = ++r.seqno;
    event.line_seqno = ++l.line_seqno;
    l.reported = level;
    // A full queue drops the event, as the kernel's does.
    send(r.events, &event, sizeof event, MSG_DONTWAIT | MSG_NOSIGNAL);
  }

  // Frees the lines and closes our ends of both sockets. The levels and the recorded outputs stay,
  // so a test can still ask for outputs() after the program has ended.
  void release(int id) {
    Request &r = requests.at(id);
    for (uint32_t offset : r.offsets) {
      Line &l = line(r.chip, offset);
      l.holder.clear();
      l.request = -1;
      l.flags = 0;
      l.debounce_us = 0;
      l.deadline = 0;
    }
    close(r.events);
    close(r.control);
    // Copied because erase() destroys @r. A program that ends in the middle of a read never sends
    // its READ_END, so the release has to wake unplug() instead.
    const bool was_reading = r.reading;
    requests.erase(id);
    if (was_reading)
      read_ended.notify_all();
  }

  bool read_in_progress(int chip) const {
    for (const auto &[id, r] : requests)
      if (r.chip == chip && r.reading)
        return true;
    return false;
  }

  // A request's read and poll calls, around which Linux 6.1 takes the
  // chip's lock (gpiolib-cdev's call_read_locked, call_poll_locked): a read
  // and a poll after the removal has begun find the chip gone, once it has
  // the lock. @return 0 or ENODEV.
  int request_call(int id, uint32_t op) {
    Request &r = requests.at(id);
    const Chip &c = chips.at(static_cast<size_t>(r.chip));
    // A read that begins while unplug() waits is refused too, so a program that reads again and
    // again cannot put the removal off.
    const bool gone = c.removing || c.removed;
    if (op == GPIOCHIP_WIRE_READ_BEGIN) {
      // A refused read does not count as in progress: the preloaded read() returns at once and
      // sends no READ_END for it.
      r.reading = !gone;
    } else if (op == GPIOCHIP_WIRE_READ_END) {
      r.reading = false;
      read_ended.notify_all();
      return 0;
    } else if (op != GPIOCHIP_WIRE_POLL) {
      return EINVAL;
    }
    return gone ? ENODEV : 0;
  }

  int line_info(int chip, gpio_v2_line_info &info) {
    const Chip &c = chips.at(static_cast<size_t>(chip));
    if (info.offset >= c.lines.size())
      return EINVAL;
    const Line &l = c.lines[info.offset];
    // Kept aside because clearing @info, which removes what the caller left in the other fields,
    // would lose it.
    const uint32_t offset = info.offset;
    info = {};
    info.offset = offset;
    snprintf(info.name, sizeof info.name, "%s", l.name.c_str());
    snprintf(info.consumer, sizeof info.consumer, "%s", l.holder.c_str());
    info.flags = l.flags | (l.holder.empty() ? 0 : GPIO_V2_LINE_FLAG_USED);
    // A line not requested as an output shows as an input, a free one included: a free line has
    // INPUT alone, one taken by hold() has USED and INPUT.
    if (!(info.flags & GPIO_V2_LINE_FLAG_OUTPUT))
      info.flags |= GPIO_V2_LINE_FLAG_INPUT;
    if (l.debounce_us != 0) {
      info.num_attrs = 1;
      info.attrs[0].id = GPIO_V2_LINE_ATTR_ID_DEBOUNCE;
      info.attrs[0].debounce_period_us = l.debounce_us;
    }
    return 0;
  }

  // GPIO_V2_GET_LINE_IOCTL. @return 0 with the two client ends in @fds, or an errno.
  int request_lines(int chip, gpio_v2_line_request &req, int fds[2]) {
    Chip &c = chips.at(static_cast<size_t>(chip));
    const uint64_t flags = req.config.flags;
    const uint64_t edges = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    // Every check comes before the first change, so a refused request leaves the lines as they
    // were. The bounds on both counts also keep the loops below inside the arrays of @req.
    if (req.num_lines == 0 || req.num_lines > GPIO_V2_LINES_MAX ||
        req.config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX)
      return EINVAL;
    if ((flags & GPIO_V2_LINE_FLAG_INPUT) && (flags & GPIO_V2_LINE_FLAG_OUTPUT))
      return EINVAL;
    if ((flags & edges) && !(flags & GPIO_V2_LINE_FLAG_INPUT))
      return EINVAL;
    // Must come before the search for holders, which indexes the lines unchecked.
    for (uint32_t i = 0; i < req.num_lines; ++i)
      if (req.offsets[i] >= c.lines.size())
        return EINVAL;
    // A request gets all its lines or none, so each must be free before the first is taken.
    for (uint32_t i = 0; i < req.num_lines; ++i)
      if (!c.lines[req.offsets[i]].holder.empty())
        return EBUSY;
    uint32_t debounce_us = 0;
    // Bit i of these masks and values stands for req.offsets[i], not for the line at offset i.
    uint64_t debounce_mask = 0, values = 0, values_mask = 0;
    for (uint32_t a = 0; a < req.config.num_attrs; ++a) {
      const gpio_v2_line_config_attribute &attr = req.config.attrs[a];
      if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE) {
        debounce_us = attr.attr.debounce_period_us;
        debounce_mask = attr.mask;
      } else if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES) {
        values = attr.attr.values;
        values_mask = attr.mask;
      }
    }
    // The software debouncer needs the line's interrupt, as edges do.
    if (((flags & edges) || (debounce_mask && debounce_us)) && !c.model.edges)
      return ENXIO;
    // Only a period other than 0 is refused; a debounce attribute of 0 passes as no debounce.
    if (debounce_mask && debounce_us && c.model.debounce_errno)
      return c.model.debounce_errno;

    int events[2], control[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, events) != 0)
      return errno;
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) {
      close(events[0]);
      close(events[1]);
      return errno;
    }
    const int id = next_request++;
    // End 0 of each pair stays here, end 1 goes to the program.
    Request r{chip, {}, events[0], control[0]};
    // The field may be full to its last byte with no terminator, hence strnlen().
    const std::string consumer(req.consumer, strnlen(req.consumer, sizeof req.consumer));
    for (uint32_t i = 0; i < req.num_lines; ++i) {
      Line &l = c.lines[req.offsets[i]];
      r.offsets.push_back(req.offsets[i]);
      // An empty holder means a free line, so a request without a consumer name needs some text
      // here.
      l.holder = consumer.empty() ? "?" : consumer;
      l.request = id;
      l.flags = flags;
      l.line_seqno = 0;
      // The debouncer compares with this, so a level that was already there at the request is no
      // edge.
      l.reported = l.level;
      l.deadline = 0;
      // With a mask of binary 10 and a period of 5000, the second line requested gets 5000 and the
      // first 0.
      l.debounce_us = (debounce_mask >> i) & 1 ? debounce_us : 0;
      if (flags & GPIO_V2_LINE_FLAG_OUTPUT) {
        l.value = (values_mask >> i) & 1 ? static_cast<int>((values >> i) & 1) : 0;
        // The starting value is recorded as well, so a test finds it ahead of the values set later
        // in this request.
        l.outputs.push_back(l.value);
      }
    }
    requests.emplace(id, std::move(r));
    // From here the caller owns these ends: serve() passes them on and then closes its copies.
    fds[0] = events[1];
    fds[1] = control[1];
    return 0;
  }

  int request_ioctl(int id, uint32_t cmd, uint8_t *arg) {
    Request &r = requests.at(id);
    // Only a finished removal counts here; while unplug() still waits for a read, these calls go
    // on working.
    if (chips.at(static_cast<size_t>(r.chip)).removed)
      return ENODEV;
    gpio_v2_line_values values;
    memcpy(&values, arg, sizeof values);
    if (cmd == GPIO_V2_LINE_GET_VALUES_IOCTL) {
      // Lines outside the mask read as 0. With mask 11 (binary), an output driven at 1 first and
      // an input at 0 second, the bits are 01.
      uint64_t bits = 0;
      for (size_t i = 0; i < r.offsets.size(); ++i) {
        const Line &l = line(r.chip, r.offsets[i]);
        if ((values.mask >> i) & 1)
          bits |= static_cast<uint64_t>((l.flags & GPIO_V2_LINE_FLAG_OUTPUT) ? l.value : l.level) << i;
      }
      values.bits = bits;
      memcpy(arg, &values, sizeof values);
      return 0;
    }
    if (cmd == GPIO_V2_LINE_SET_VALUES_IOCTL) {
      // All the lines are checked before one is set, so a refusal changes none of them.
      for (size_t i = 0; i < r.offsets.size(); ++i)
        if (((values.mask >> i) & 1) && !(line(r.chip, r.offsets[i]).flags & GPIO_V2_LINE_FLAG_OUTPUT))
          return EPERM;
      for (size_t i = 0; i < r.offsets.size(); ++i) {
        if (!((values.mask >> i) & 1))
          continue;
        Line &l = line(r.chip, r.offsets[i]);
        l.value = static_cast<int>((values.bits >> i) & 1);
        // Recorded even when the value is the same as before: outputs() shows each set, not each
        // change.
        l.outputs.push_back(l.value);
      }
      return 0;
    }
    return ENOTTY;
  }

  int chip_ioctl(int chip, uint32_t cmd, uint8_t *arg, int fds[2]) {
    // As gpio_ioctl: every call fails once the chip has gone.
    if (chips.at(static_cast<size_t>(chip)).removed)
      return ENODEV;
    if (cmd == GPIO_GET_CHIPINFO_IOCTL) {
      gpiochip_info info{};
      snprintf(info.name, sizeof info.name, "gpiochip%d", chip);
      snprintf(info.label, sizeof info.label, "%s", chips.at(static_cast<size_t>(chip)).model.label.c_str());
      info.lines = static_cast<uint32_t>(chips.at(static_cast<size_t>(chip)).lines.size());
      memcpy(arg, &info, sizeof info);
      return 0;
    }
    if (cmd == GPIO_V2_GET_LINEINFO_IOCTL) {
      gpio_v2_line_info info;
      memcpy(&info, arg, sizeof info);
      const int err = line_info(chip, info);
      // On an error line_info() has not touched @info, so the caller gets its own bytes back.
      memcpy(arg, &info, sizeof info);
      return err;
    }
    if (cmd == GPIO_V2_GET_LINE_IOCTL) {
      gpio_v2_line_request req;
      memcpy(&req, arg, sizeof req);
      const int err = request_lines(chip, req, fds);
      // The fd field goes back as it came: the preloaded ioctl() fills it in, since only the
      // program's side knows the number its descriptor got.
      memcpy(arg, &req, sizeof req);
      return err;
    }
    return ENOTTY;
  }

  static void reply(int fd, const gpiochip_wire_reply &r, const int fds[2]) {
    iovec iov{const_cast<gpiochip_wire_reply *>(&r), sizeof r};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    char control[CMSG_SPACE(2 * sizeof(int))] = {};
    // Descriptors go along only with a line request that succeeded; other replies carry no control
    // data, and the program's array keeps its -1.
    if (fds != nullptr && fds[0] >= 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr *cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_RIGHTS;
      cm->cmsg_len = CMSG_LEN(2 * sizeof(int));
      memcpy(CMSG_DATA(cm), fds, 2 * sizeof(int));
    }
    // A program may have ended before its reply. MSG_NOSIGNAL keeps that from killing the test
    // with SIGPIPE, and the next receive on the socket finds the hang-up.
    sendmsg(fd, &msg, MSG_NOSIGNAL);
  }

  // A call as taken off its socket; ok is false when the peer has gone.
  struct Incoming {
    int fd;
    bool ok;
    gpiochip_wire_call call;
  };

  static Incoming receive(int fd) {
    Incoming in{fd, false, {}};
    // A sequenced-packet socket keeps messages whole, so one recv() takes exactly one call. A
    // hang-up gives 0 bytes, which clears ok as any other wrong size does.
    in.ok = recv(fd, &in.call, sizeof in.call, 0) == static_cast<ssize_t>(sizeof in.call);
    return in;
  }

  // A call on a connection: @chip >= 0 for a chip, else a request's control.
  // @return false when the peer has gone.
  bool serve(const Incoming &in, int chip, int request) {
    if (!in.ok)
      return false;
    gpiochip_wire_reply r{};
    int fds[2] = {-1, -1};
    // The handlers work in place on the reply's copy of the argument.
    memcpy(r.arg, in.call.arg, sizeof r.arg);
    if (in.call.op == GPIOCHIP_WIRE_IOCTL)
      r.err = chip >= 0 ? chip_ioctl(chip, in.call.cmd, r.arg, fds)
                        : request_ioctl(request, in.call.cmd, r.arg);
    else if (chip < 0)
      r.err = request_call(request, in.call.op);
    else
      r.err = EINVAL;
    reply(in.fd, r, fds);
    // The message holds references of its own. If our copies stayed open, the program's close()
    // would not show as a hang-up on our ends and the request would never be released.
    if (fds[0] >= 0) {
      close(fds[0]);
      close(fds[1]);
    }
    return true;
  }

  // A new connection and its open call.
  void open_chip(const Incoming &in) {
    const gpiochip_wire_call &call = in.call;
    gpiochip_wire_reply r{};
    int chip = -1;
    // sscanf() ignores what follows the number and takes leading zeros, so the path is built again
    // and compared: "/dev/gpiochip1x" and "/dev/gpiochip01" both scan as 1 and are refused.
    if (in.ok && call.op == GPIOCHIP_WIRE_OPEN && sscanf(call.path, "/dev/gpiochip%d", &chip) == 1 &&
        chip >= 0 && static_cast<size_t>(chip) < chips.size() && !chips[static_cast<size_t>(chip)].removed &&
        std::string(call.path) == "/dev/gpiochip" + std::to_string(chip)) {
      // The socket stays open as the program's chip descriptor; run() polls it from its next round
      // on.
      connections[in.fd] = chip;
      reply(in.fd, r, nullptr);
      return;
    }
    r.err = ENOENT;
    reply(in.fd, r, nullptr);
    close(in.fd);
  }

  void run() {
    while (!stop) {
      // Entry 0 is the listener and entry 1 the wake pipe; the loops over connections and requests
      // start at 2.
      std::vector<pollfd> fds{{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      int timeout = -1;
      {
        // Held only while the list is built: poll() sleeps without it, so the test can change the
        // model meanwhile.
        std::lock_guard<std::mutex> guard(lock);
        for (const auto &[fd, chip] : connections)
          fds.push_back({fd, POLLIN, 0});
        for (const auto &[id, r] : requests) {
          fds.push_back({r.control, POLLIN, 0});
          fds.push_back({r.events, 0, 0});  // hang-up alone: the program closed it
        }
        const uint64_t now = now_ns();
        for (const Chip &c : chips)
          for (const Line &l : c.lines)
            if (l.deadline != 0) {
              // Rounded up, as poll() counts whole milliseconds and would otherwise return just
              // before the deadline: 2.5 ms left gives 2 + 1 = 3.
              const int ms = l.deadline <= now ? 0 : static_cast<int>((l.deadline - now) / 1000000 + 1);
              // The nearest deadline wins; with none the timeout stays -1 and poll() waits for a
              // descriptor.
              timeout = timeout < 0 || ms < timeout ? ms : timeout;
            }
      }
      poll(fds.data(), fds.size(), timeout);
      // The calls come off their sockets before the lock is taken: a program
      // that has connected need not have sent its call yet, and the test's
      // calls on the model must not wait for it.
      if (fds[1].revents) {
        char buf[64];
        // Takes up to 64 pokes at once. Any that are left make the next poll() return immediately.
        [[maybe_unused]] const ssize_t n = read(wake[0], buf, sizeof buf);
      }
      std::optional<Incoming> opened;
      if (fds[0].revents & POLLIN)
        if (const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0)
          opened = receive(fd);
      // One for each descriptor that was ready, in their order; an event
      // socket is only watched for its hang-up.
      std::map<int, Incoming> incoming;
      for (size_t i = 2; i < fds.size(); ++i)
        if (fds[i].revents && fds[i].events == POLLIN)
          incoming.emplace(fds[i].fd, receive(fds[i].fd));
      std::lock_guard<std::mutex> guard(lock);
      if (opened)
        open_chip(*opened);
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents)
          continue;
        const int fd = fds[i].fd;
        if (auto c = connections.find(fd); c != connections.end()) {
          if (!serve(incoming.at(fd), c->second, -1)) {
            // Requests made through this chip descriptor live on, as they have sockets of their
            // own.
            close(fd);
            connections.erase(c);
          }
          continue;
        }
        for (auto &[id, r] : requests) {
          // The event socket must be compared first: it has no entry in incoming, and at() would
          // throw for it. Any wake-up on it is taken as the program having closed its end.
          if (fd == r.events || (fd == r.control && !serve(incoming.at(fd), -1, id))) {
            release(id);
            // release() has erased the element that the loop stands on, so the loop must end here.
            // If the request's other socket was ready as well, its turn finds no request and does
            // nothing.
            break;
          }
          if (fd == r.control)
            break;
        }
      }
      // The debouncer: a level that stayed for the whole period is an edge
      // when it differs from the last one reported.
      const uint64_t now = now_ns();
      for (Chip &c : chips)
        for (uint32_t offset = 0; offset < c.lines.size(); ++offset) {
          Line &l = c.lines[offset];
          if (l.deadline == 0 || l.deadline > now)
            continue;
          // One look for each period. A line that went from 0 to 1 and back to 0 before the
          // deadline equals the reported level and gives no event.
          l.deadline = 0;
          if (l.level != l.reported && l.request >= 0)
            emit(l.request, offset, l.level);
        }
    }
  }
};

Standin::Standin(std::vector<ChipModel> chips, const std::string &dir, const std::string &name)
    : model_(new Model) {
  // Tells apart the models that one test process makes, as the process id alone would not.
  static std::atomic<int> counter{0};
  Model &m = *model_;
  m.dir = dir;
  m.name = !name.empty() ? name
                         : "velmar-gpiochip-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  for (ChipModel &model : chips) {
    Chip c{model, {}};
    c.lines.resize(model.line_names.size());
    for (size_t i = 0; i < c.lines.size(); ++i)
      c.lines[i].name = model.line_names[i];
    m.chips.push_back(std::move(c));
  }
  // Opening the stream is enough to create the empty placeholder that mounts() names.
  for (size_t i = 0; i < m.chips.size() && !dir.empty(); ++i)
    std::ofstream(dir + "/.gpiochip" + std::to_string(i));
  m.listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path's first byte stays 0, which on Linux makes an abstract address: no file is created,
  // and the name goes when the socket is closed.
  snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "%s", m.name.c_str());
  // Counts the leading 0 byte and the name but no terminator. In an abstract address each byte
  // counts, so the preloaded open_chip() must work out the same length to connect.
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + m.name.size());
  if (m.listener < 0 || bind(m.listener, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
      listen(m.listener, 16) != 0 || pipe2(m.wake, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("gpiochip stand-in: cannot listen: " + std::string(strerror(errno)));
  // Started last, when the sockets and chips it uses are ready. It refers to the Model on the
  // heap.
  m.thread = std::thread([&m] { m.run(); });
}

Standin::~Standin() {
  Model &m = *model_;
  // Set before the poke; the other way round the thread could wake, find stop still false and
  // sleep again.
  m.stop = true;
  m.poke();
  m.thread.join();
  for (auto &[fd, chip] : m.connections)
    close(fd);
  // release() erases the request, so each turn takes whichever is first now.
  while (!m.requests.empty())
    m.release(m.requests.begin()->first);
  close(m.listener);
  close(m.wake[0]);
  close(m.wake[1]);
}

std::vector<std::string> Standin::env() const {
  // Sanitizers want their runtime first, which a preload cannot be.
  return {"LD_PRELOAD=" GPIOCHIP_STANDIN_PRELOAD, "ASAN_OPTIONS=verify_asan_link_order=0",
          std::string(GPIOCHIP_STANDIN_ENV "=") + model_->name};
}

std::vector<process::Mount> Standin::mounts() const {
  std::vector<process::Mount> mounts;
  mounts.reserve(model_->chips.size());
  // The numbers and file names have to match the placeholders made in the constructor.
  for (size_t i = 0; i < model_->chips.size(); ++i)
    mounts.push_back({"/dev/gpiochip" + std::to_string(i), model_->dir + "/.gpiochip" + std::to_string(i)});
  return mounts;
}

void Standin::set_input(int chip, uint32_t offset, int level) {
  Model &m = *model_;
  std::lock_guard<std::mutex> guard(m.lock);
  Line &l = m.line(chip, offset);
  if (l.level == level)
    return;  // no edge
  // Stored even when nobody is told: a later read of the values returns it, and the next request
  // starts from it.
  l.level = level;
  const uint64_t edges = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
  if (l.request < 0 || !(l.flags & edges) || m.chips.at(static_cast<size_t>(chip)).removed)
    return;
  if (l.debounce_us != 0) {
    // Each edge starts the period again.
    l.deadline = now_ns() + uint64_t{l.debounce_us} * 1000;
    // The thread may be asleep with a timeout worked out before this deadline was set.
    m.poke();
    return;
  }
  if ((level && (l.flags & GPIO_V2_LINE_FLAG_EDGE_RISING)) ||
      (!level && (l.flags & GPIO_V2_LINE_FLAG_EDGE_FALLING)))
    m.emit(l.request, offset, level);
}

bool Standin::unplug(int chip, std::chrono::milliseconds bound) {
  Model &m = *model_;
  std::unique_lock<std::mutex> guard(m.lock);
  Chip &c = m.chips.at(static_cast<size_t>(chip));
  // Set before the wait, which gives up the lock so that the thread can serve the READ_END it
  // waits for. After a timeout it stays set, and reads and polls keep failing with ENODEV.
  c.removing = true;
  if (!m.read_ended.wait_for(guard, bound, [&] { return !m.read_in_progress(chip); }))
    return false;  // and the removal goes on waiting, as the kernel's does
  c.removing = false;
  c.removed = true;
  // Drops the debounces still pending, so no event comes from a chip that has gone.
  for (Line &l : c.lines)
    l.deadline = 0;
  return true;
}

void Standin::hold(int chip, uint32_t offset, const std::string &consumer) {
  std::lock_guard<std::mutex> guard(model_->lock);
  // The request stays -1, which marks an outside holder: the name alone makes a program's request
  // fail with EBUSY.
  model_->line(chip, offset).holder = consumer;
}

std::vector<int> Standin::outputs(int chip, uint32_t offset) const {
  std::lock_guard<std::mutex> guard(model_->lock);
  return model_->line(chip, offset).outputs;
}

std::string Standin::holder(int chip, uint32_t offset) const {
  std::lock_guard<std::mutex> guard(model_->lock);
  return model_->line(chip, offset).holder;
}

uint32_t Standin::debounce_us(int chip, uint32_t offset) const {
  std::lock_guard<std::mutex> guard(model_->lock);
  // Reads 0 again once the request is released, so it has to be asked for while the program holds
  // the line.
  return model_->line(chip, offset).debounce_us;
}

bool Standin::write_short_record(int chip, uint32_t offset, size_t size) {
  std::lock_guard<std::mutex> guard(model_->lock);
  const Line &l = model_->line(chip, offset);
  // True of a free line and also of one that only hold() has taken.
  if (l.request < 0)
    return false;
  const uint8_t bytes[sizeof(gpio_v2_line_event)] = {};
  // At most one record's length of zeros is sent. A full queue also gives false, as the send does
  // not wait.
  return send(model_->requests.at(l.request).events, bytes, size < sizeof bytes ? size : sizeof bytes,
              MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
}

}  // namespace testsupport::gpiochip
