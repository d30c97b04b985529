// boardsim: a simulated Velmar board as a FUSE filesystem, so that the real
// programs run end to end through real system calls on a machine without
// GPIO, input devices or I2C. Below the mount point:
//
//   sys/class/gpio/export, unexport   write a line number 0..511
//   sys/class/gpio/gpioN/direction    "in", "out" (drives low), "high", "low"
//   sys/class/gpio/gpioN/value        "0\n" or "1\n"; sysfs poll semantics
//   sys/class/gpio/gpioN/edge         "none", "rising", "falling", "both"
//   dev/input/event1                  one native struct input_event per read
//   dev/i2c-0, dev/i2c-1              i2c-dev: I2C_SLAVE, a BMP085 at 0x77
//   sim/gpio, sim/input, sim/i2c      control files, commands below
//
// As in sysfs, an open "value" file signals the exceptional condition of
// select() (POLLPRI|POLLERR) from its open, and again after each level
// change that matches "edge", until it is read.
//
// Control commands, one per line, written to the control file:
//   sim/gpio   "input N LEVEL"  sets the level line N reads as an input
//                               (also before it is exported)
//              "clear"          forgets every line's history
//     reads:   one line per line ever exported or set, "N EXPORTED
//              DIRECTION EDGE LEVEL [HISTORY...]", e.g.
//              "17 exported out none 1 o0 o1"; a history entry is "i" (set
//              as an input) or "o" (written to "value") and the level
//   sim/input  "event TYPE CODE VALUE"  queues one record
//              "fail ERRNO"     reads fail with ERRNO (19, ENODEV, as a
//                               removed device), poll() reports
//                               POLLERR|POLLHUP; "fail 0" ends that
//              "short BYTES"    the next read delivers BYTES of its record
//              "clear"          drops the queued records
//     reads:   "queued N", "fail ERRNO", "short BYTES"
//   sim/i2c    "chipid ID"      the sensor's identification register
//              "calibration AC1 AC2 AC3 AC4 AC5 AC6 B1 B2 MB MC MD"
//              "raw UT UP"      what the next conversions deliver
//              "clear"          empties the transfer log
//     reads:   the transfer log, one line each: "addr 0x77",
//              "write 0x77 f4 2e", "read 0x77 2", "nack 0x50 write"
// Numbers are decimal, or hexadecimal with 0x.
#define FUSE_USE_VERSION 312
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <getopt.h>
#include <linux/i2c-dev.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bmp085_model.hpp"

namespace {

constexpr int kGpioCount = 512;
constexpr uint8_t kSensorAddress = 0x77;
constexpr size_t kI2cMaxTransfer = 8192;  // i2c-dev cuts longer transfers
constexpr unsigned kSysfsPollMask = POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM;

const char kUsage[] =
    "Usage: boardsim [-f|--foreground] [-d|--debug] [--watch-fd=N] MOUNTPOINT\n"
    "Mounts a simulated board: sys/class/gpio, dev/input/event1, dev/i2c-0,\n"
    "dev/i2c-1 (a BMP085 at 0x77), and the control files sim/gpio, sim/input\n"
    "and sim/i2c. Runs in the background unless --foreground (--debug: also\n"
    "log each request); unmounts on SIGTERM or SIGINT, and with --watch-fd\n"
    "also once descriptor N (the read end of a pipe) reaches end of file.\n"
    "\n"
    "Control commands (numbers decimal or 0x hexadecimal):\n"
    "  echo \"input N LEVEL\" > sim/gpio    level 0/1 that line N reads as input\n"
    "  echo clear > sim/gpio              forget the level histories\n"
    "  cat sim/gpio                       N EXPORTED DIRECTION EDGE LEVEL HISTORY\n"
    "  echo \"event TYPE CODE VALUE\" > sim/input   queue one input_event\n"
    "  echo \"fail ERRNO\" > sim/input      reads fail (19 = ENODEV); 0 ends it\n"
    "  echo \"short BYTES\" > sim/input     the next read delivers BYTES only\n"
    "  echo clear > sim/input             drop the queued events\n"
    "  cat sim/input                      queued N, fail ERRNO, short BYTES\n"
    "  echo \"chipid ID\" > sim/i2c         sensor identification (0x55)\n"
    "  echo \"calibration AC1 AC2 AC3 AC4 AC5 AC6 B1 B2 MB MC MD\" > sim/i2c\n"
    "  echo \"raw UT UP\" > sim/i2c         what the next conversions deliver\n"
    "  echo clear > sim/i2c               empty the transfer log\n"
    "  cat sim/i2c                        the transfer log\n";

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
  sim_gpio,
  sim_input,
  sim_i2c
};

struct Node {
  Kind kind = Kind::none;
  int index = -1;  // GPIO line or I2C bus
};

enum Edge { edge_none, edge_rising, edge_falling, edge_both };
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

  int level() const { return output ? output_level : input_level; }
};

// One open file.
struct Handle {
  Node node;
  uint64_t seen_events = 0;         // value files
  fuse_pollhandle *poll = nullptr;  // a poll() waiting for a change
  int address = 0;                  // i2c: the selected slave
  std::string snapshot;             // sim files: what a read returns
};

struct State {
  std::mutex mutex;
  std::condition_variable input_changed;
  std::array<Line, kGpioCount> lines;
  std::set<Handle *> handles;
  std::deque<input_event> events;
  int read_error = 0;
  size_t short_bytes = 0;
  sim::Bmp085 sensor;
  std::vector<std::string> i2c_log;
  time_t start = time(nullptr);
};

State &state() {
  static State s;
  return s;
}

// The open file's state, whose address open() left in the file handle.
Handle *handle(const fuse_file_info *fi) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): FUSE keeps the handle as an integer.
  return reinterpret_cast<Handle *>(static_cast<uintptr_t>(fi->fh));
}

// --- parsing, as the kernel's sysfs attributes take their input ---

// The text without the one line feed that echo appends.
std::string_view chomp(std::string_view s) {
  if (!s.empty() && s.back() == '\n')
    s.remove_suffix(1);
  return s;
}

// A whole number, decimal or 0x hexadecimal, with nothing else around it.
bool parse_number(std::string_view s, long long &out) {
  std::string text(s);
  if (text.empty() || text.find_first_of(" \t\n") != std::string::npos)
    return false;
  char *end = nullptr;
  errno = 0;
  out = std::strtoll(text.c_str(), &end, 0);
  return errno == 0 && *end == '\0';
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    size_t j = line.find_first_of(" \t", i);
    if (j == std::string_view::npos)
      j = line.size();
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// --- the file tree ---

Node resolve(std::string_view path) {
  static const struct {
    const char *path;
    Kind kind;
    int index;
  } fixed[] = {
      {"/", Kind::dir, -1},
      {"/sys", Kind::dir, -1},
      {"/sys/class", Kind::dir, -1},
      {"/sys/class/gpio", Kind::dir, -1},
      {"/sys/class/gpio/export", Kind::gpio_export, -1},
      {"/sys/class/gpio/unexport", Kind::gpio_unexport, -1},
      {"/dev", Kind::dir, -1},
      {"/dev/input", Kind::dir, -1},
      {"/dev/input/event1", Kind::event, -1},
      {"/dev/i2c-0", Kind::i2c, 0},
      {"/dev/i2c-1", Kind::i2c, 1},
      {"/sim", Kind::dir, -1},
      {"/sim/gpio", Kind::sim_gpio, -1},
      {"/sim/input", Kind::sim_input, -1},
      {"/sim/i2c", Kind::sim_i2c, -1},
  };
  for (const auto &f : fixed)
    if (path == f.path)
      return {f.kind, f.index};

  constexpr std::string_view prefix = "/sys/class/gpio/gpio";
  if (path.substr(0, prefix.size()) != prefix)
    return {};
  path.remove_prefix(prefix.size());
  const size_t slash = path.find('/');
  long long n = 0;
  const std::string_view number = path.substr(0, slash);
  if (number.empty() || (number.size() > 1 && number[0] == '0') ||
      number.find_first_not_of("0123456789") != std::string_view::npos ||
      !parse_number(number, n) || n >= kGpioCount)
    return {};
  const int gpio = static_cast<int>(n);
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!state().lines[static_cast<size_t>(gpio)].exported)
      return {};
  }
  if (slash == std::string_view::npos)
    return {Kind::dir, gpio};
  const std::string_view file = path.substr(slash);
  if (file == "/direction")
    return {Kind::gpio_direction, gpio};
  if (file == "/value")
    return {Kind::gpio_value, gpio};
  if (file == "/edge")
    return {Kind::gpio_edge, gpio};
  return {};
}

mode_t file_mode(Kind kind) {
  switch (kind) {
    case Kind::dir:
      return S_IFDIR | 0755;
    case Kind::gpio_export:
    case Kind::gpio_unexport:
      return S_IFREG | 0200;
    case Kind::event:
      return S_IFREG | 0640;
    case Kind::i2c:
      return S_IFREG | 0600;
    default:
      return S_IFREG | 0644;
  }
}

// --- GPIO ---

Line &line(int gpio) {
  return state().lines[static_cast<size_t>(gpio)];
}

// Wakes the poll()s waiting on the files that @match selects; the kernel
// polls again and so picks up the new state. A handle stays valid for its
// file: a waiter that finds nothing ready after a wake-up polls again
// without a new one and must still be woken later. Called with the mutex
// held.
template <typename Match>
void notify(Match match) {
  for (Handle *h : state().handles)
    if (h->poll && match(*h))
      fuse_notify_poll(h->poll);
}

void notify_value(int gpio) {
  notify(
      [gpio](const Handle &h) { return h.node.kind == Kind::gpio_value && h.node.index == gpio; });
}

void set_input(int gpio, int level) {
  Line &l = line(gpio);
  const int before = l.level();
  l.touched = true;
  l.input_level = level;
  l.history += level ? " i1" : " i0";
  if (!l.exported || l.output || before == level)
    return;
  const bool rising = level == 1;
  if (l.edge == edge_both || (l.edge == edge_rising && rising) ||
      (l.edge == edge_falling && !rising)) {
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
      l.output_level = v != 0;
      l.history += v ? " o1" : " o0";
      return 0;
    }
    case Kind::gpio_edge:
      for (int e = edge_none; e <= edge_both; ++e) {
        if (s == kEdgeNames[e]) {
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
      h.seen_events = l.events;
      return l.level() ? "1\n" : "0\n";
    case Kind::gpio_edge:
      return std::string(kEdgeNames[l.edge]) + "\n";
    default:
      return {};
  }
}

// --- input device ---

void notify_input() {
  state().input_changed.notify_all();
  notify([](const Handle &h) { return h.node.kind == Kind::event; });
}

// @flags: the file's flags as they are now, O_NONBLOCK perhaps set by fcntl().
int event_read(int flags, char *buf, size_t size, std::unique_lock<std::mutex> &lock) {
  State &s = state();
  fuse_session *session = fuse_get_session(fuse_get_context()->fuse);
  while (s.read_error == 0 && s.events.empty()) {
    if (flags & O_NONBLOCK)
      return -EAGAIN;
    // Interruption and unmounting are only seen by looking.
    if (fuse_interrupted())
      return -EINTR;
    if (fuse_session_exited(session))
      return -EIO;
    s.input_changed.wait_for(lock, std::chrono::milliseconds(50));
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

// --- I2C ---

int i2c_transfer(Handle &h, char *rbuf, const char *wbuf, size_t size) {
  State &s = state();
  char entry[64];
  size = std::min(size, kI2cMaxTransfer);
  if (h.address != kSensorAddress) {
    std::snprintf(entry, sizeof entry, "nack 0x%02x %s", h.address, rbuf ? "read" : "write");
    s.i2c_log.emplace_back(entry);
    return -EREMOTEIO;
  }
  if (rbuf) {
    s.sensor.read(reinterpret_cast<uint8_t *>(rbuf), size);
    std::snprintf(entry, sizeof entry, "read 0x%02x %zu", h.address, size);
    s.i2c_log.emplace_back(entry);
  } else {
    std::snprintf(entry, sizeof entry, "write 0x%02x", h.address);
    std::string line = entry;
    for (size_t i = 0; i < size; ++i) {
      std::snprintf(entry, sizeof entry, " %02x", static_cast<unsigned char>(wbuf[i]));
      line += entry;
    }
    s.sensor.write(reinterpret_cast<const uint8_t *>(wbuf), size);
    s.i2c_log.push_back(std::move(line));
  }
  return static_cast<int>(size);
}

// --- control files ---

int control_gpio(const std::vector<std::string_view> &w) {
  long long n = 0, level = 0;
  if (w.size() == 1 && w[0] == "clear") {
    for (Line &l : state().lines)
      l.history.clear();
    return 0;
  }
  if (w.size() != 3 || w[0] != "input" || !parse_number(w[1], n) || n < 0 || n >= kGpioCount ||
      !parse_number(w[2], level) || (level != 0 && level != 1))
    return -EINVAL;
  set_input(static_cast<int>(n), static_cast<int>(level));
  return 0;
}

int control_input(const std::vector<std::string_view> &w) {
  State &s = state();
  long long a = 0, b = 0, c = 0;
  if (w.size() == 1 && w[0] == "clear") {
    s.events.clear();
    return 0;
  }
  if (w.size() == 4 && w[0] == "event" && parse_number(w[1], a) && parse_number(w[2], b) &&
      parse_number(w[3], c) && a >= 0 && a <= 0xFFFF && b >= 0 && b <= 0xFFFF && c >= INT32_MIN &&
      c <= UINT32_MAX) {
    input_event ev{};
    ev.type = static_cast<uint16_t>(a);
    ev.code = static_cast<uint16_t>(b);
    ev.value = static_cast<int32_t>(static_cast<uint32_t>(c));
    s.events.push_back(ev);
  } else if (w.size() == 2 && w[0] == "fail" && parse_number(w[1], a) && a >= 0 && a < 4096) {
    s.read_error = static_cast<int>(a);
  } else if (w.size() == 2 && w[0] == "short" && parse_number(w[1], a) && a >= 0 &&
             a < static_cast<long long>(sizeof(input_event))) {
    s.short_bytes = static_cast<size_t>(a);
  } else {
    return -EINVAL;
  }
  notify_input();
  return 0;
}

int control_i2c(const std::vector<std::string_view> &w) {
  State &s = state();
  long long v[11] = {};
  if (w.empty())
    return -EINVAL;
  for (size_t i = 1; i < w.size() && i <= 11; ++i)
    if (!parse_number(w[i], v[i - 1]))
      return -EINVAL;
  if (w.size() == 1 && w[0] == "clear") {
    s.i2c_log.clear();
  } else if (w.size() == 2 && w[0] == "chipid" && v[0] >= 0 && v[0] <= 0xFF) {
    s.sensor.set_chip_id(static_cast<uint8_t>(v[0]));
  } else if (w.size() == 3 && w[0] == "raw" && v[0] >= 0 && v[0] <= 0xFFFF && v[1] >= 0 &&
             v[1] <= 0x7FFFF) {
    s.sensor.set_raw_temperature(static_cast<uint16_t>(v[0]));
    s.sensor.set_raw_pressure(static_cast<uint32_t>(v[1]));
  } else if (w.size() == 12 && w[0] == "calibration") {
    auto i16 = [](long long x) { return static_cast<int16_t>(x); };
    auto u16 = [](long long x) { return static_cast<uint16_t>(x); };
    for (int i = 0; i < 11; ++i) {
      const bool is_unsigned = i >= 3 && i <= 5;
      if (v[i] < (is_unsigned ? 0 : INT16_MIN) || v[i] > (is_unsigned ? UINT16_MAX : INT16_MAX))
        return -EINVAL;
    }
    s.sensor.set_calibration({i16(v[0]), i16(v[1]), i16(v[2]), u16(v[3]), u16(v[4]), u16(v[5]),
                              i16(v[6]), i16(v[7]), i16(v[8]), i16(v[9]), i16(v[10])});
  } else {
    return -EINVAL;
  }
  return 0;
}

int control(Kind kind, std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    const std::string_view one = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const auto w = words(one);
    if (w.empty())
      continue;
    const int ret = kind == Kind::sim_gpio    ? control_gpio(w)
                    : kind == Kind::sim_input ? control_input(w)
                                              : control_i2c(w);
    if (ret)
      return ret;
  }
  return 0;
}

std::string control_report(Kind kind) {
  State &s = state();
  std::string out;
  if (kind == Kind::sim_gpio) {
    for (int n = 0; n < kGpioCount; ++n) {
      const Line &l = line(n);
      if (!l.touched)
        continue;
      out += std::to_string(n) + (l.exported ? " exported " : " unexported ") +
             (l.output ? "out " : "in ") + kEdgeNames[l.edge] + " " + std::to_string(l.level()) +
             l.history + "\n";
    }
  } else if (kind == Kind::sim_input) {
    out = "queued " + std::to_string(s.events.size()) + "\nfail " + std::to_string(s.read_error) +
          "\nshort " + std::to_string(s.short_bytes) + "\n";
  } else {
    for (const auto &entry : s.i2c_log)
      out += entry + "\n";
  }
  return out;
}

// --- FUSE operations ---

void *op_init(fuse_conn_info *, fuse_config *cfg) {
  // Every lookup must see exports and unexports at once.
  cfg->entry_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->direct_io = 1;
  return nullptr;
}

int op_getattr(const char *path, struct stat *st, fuse_file_info *) {
  const Node node = resolve(path);
  if (node.kind == Kind::none)
    return -ENOENT;
  *st = {};
  st->st_mode = file_mode(node.kind);
  st->st_nlink = node.kind == Kind::dir ? 2 : 1;
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_size =
      node.kind == Kind::dir || node.kind == Kind::event || node.kind == Kind::i2c ? 0 : 4096;
  st->st_atime = st->st_mtime = st->st_ctime = state().start;
  return 0;
}

int op_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
               fuse_readdir_flags) {
  const Node node = resolve(path);
  if (node.kind != Kind::dir)
    return node.kind == Kind::none ? -ENOENT : -ENOTDIR;
  const std::string_view p = path;
  std::vector<std::string> names = {".", ".."};
  if (p == "/")
    names.insert(names.end(), {"dev", "sim", "sys"});
  else if (p == "/sys")
    names.push_back("class");
  else if (p == "/sys/class")
    names.push_back("gpio");
  else if (p == "/dev")
    names.insert(names.end(), {"i2c-0", "i2c-1", "input"});
  else if (p == "/dev/input")
    names.push_back("event1");
  else if (p == "/sim")
    names.insert(names.end(), {"gpio", "i2c", "input"});
  else if (node.index >= 0)
    names.insert(names.end(), {"direction", "edge", "value"});
  else if (p == "/sys/class/gpio") {
    names.insert(names.end(), {"export", "unexport"});
    std::lock_guard<std::mutex> lock(state().mutex);
    for (int n = 0; n < kGpioCount; ++n)
      if (line(n).exported)
        names.push_back("gpio" + std::to_string(n));
  }
  for (const auto &name : names)
    fill(buf, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int op_open(const char *path, fuse_file_info *fi) {
  const Node node = resolve(path);
  if (node.kind == Kind::none)
    return -ENOENT;
  if (node.kind == Kind::dir)
    return -EISDIR;
  auto *h = new Handle;
  h->node = node;
  fi->fh = reinterpret_cast<uintptr_t>(h);
  fi->direct_io = 1;
  fi->nonseekable = node.kind == Kind::event || node.kind == Kind::i2c;
  std::lock_guard<std::mutex> lock(state().mutex);
  state().handles.insert(h);
  return 0;
}

// Creating files is refused, as in sysfs and /dev.
int op_create(const char *, mode_t, fuse_file_info *) {
  return -EACCES;
}

// The shell opens with O_TRUNC before it writes; the files have no length.
int op_truncate(const char *path, off_t, fuse_file_info *) {
  return resolve(path).kind == Kind::none ? -ENOENT : 0;
}

int op_release(const char *, fuse_file_info *fi) {
  Handle *h = handle(fi);
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().handles.erase(h);
    if (h->poll)
      fuse_pollhandle_destroy(h->poll);
  }
  delete h;
  return 0;
}

// Copies the part of @text at @off.
int serve(const std::string &text, char *buf, size_t size, off_t off) {
  if (off < 0 || static_cast<size_t>(off) >= text.size())
    return 0;
  const size_t n = std::min(size, text.size() - static_cast<size_t>(off));
  std::copy_n(text.data() + off, n, buf);
  return static_cast<int>(n);
}

int op_read(const char *, char *buf, size_t size, off_t off, fuse_file_info *fi) {
  Handle &h = *handle(fi);
  std::unique_lock<std::mutex> lock(state().mutex);
  switch (h.node.kind) {
    case Kind::gpio_direction:
    case Kind::gpio_value:
    case Kind::gpio_edge:
      if (!line(h.node.index).exported)
        return -ENODEV;
      return serve(gpio_read(h), buf, size, off);
    case Kind::event:
      return event_read(fi->flags, buf, size, lock);
    case Kind::i2c:
      return i2c_transfer(h, buf, nullptr, size);
    case Kind::sim_gpio:
    case Kind::sim_input:
    case Kind::sim_i2c:
      // One report per open file, so that a reader in pieces sees one state.
      if (off == 0)
        h.snapshot = control_report(h.node.kind);
      return serve(h.snapshot, buf, size, off);
    default:
      return -EIO;
  }
}

int op_write(const char *, const char *buf, size_t size, off_t, fuse_file_info *fi) {
  Handle &h = *handle(fi);
  const std::string_view text(buf, size);
  std::lock_guard<std::mutex> lock(state().mutex);
  int ret = 0;
  switch (h.node.kind) {
    case Kind::gpio_export:
    case Kind::gpio_unexport:
      ret = gpio_export(text, h.node.kind == Kind::gpio_export);
      break;
    case Kind::gpio_direction:
    case Kind::gpio_value:
    case Kind::gpio_edge:
      ret = gpio_write(h, text);
      break;
    case Kind::i2c:
      return i2c_transfer(h, nullptr, buf, size);
    case Kind::sim_gpio:
    case Kind::sim_input:
    case Kind::sim_i2c:
      ret = control(h.node.kind, text);
      break;
    default:
      ret = -EINVAL;
  }
  return ret ? ret : static_cast<int>(size);
}

int op_poll(const char *, fuse_file_info *fi, fuse_pollhandle *ph, unsigned *revents) {
  Handle &h = *handle(fi);
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  unsigned mask = 0;
  switch (h.node.kind) {
    case Kind::gpio_value: {
      const Line &l = line(h.node.index);
      mask = kSysfsPollMask;
      if (!l.exported || h.seen_events != l.events)
        mask |= POLLERR | POLLPRI;
      break;
    }
    case Kind::event:
      mask = s.read_error ? POLLERR | POLLHUP : POLLOUT | POLLWRNORM;
      if (!s.events.empty())
        mask |= POLLIN | POLLRDNORM;
      break;
    default:
      mask = kSysfsPollMask;
  }
  if (ph) {
    if (h.poll)
      fuse_pollhandle_destroy(h.poll);
    h.poll = ph;
  }
  *revents = mask;
  return 0;
}

int op_ioctl(const char *, unsigned int cmd, void *arg, fuse_file_info *fi, unsigned int flags,
             void *) {
  Handle &h = *handle(fi);
  if (h.node.kind != Kind::i2c || (flags & FUSE_IOCTL_DIR))
    return -ENOTTY;
  if (cmd != I2C_SLAVE && cmd != I2C_SLAVE_FORCE)
    return -ENOTTY;
  // A command without a data area: the argument is the address itself.
  const uintptr_t address = reinterpret_cast<uintptr_t>(arg);
  if (address > 0x7F)
    return -EINVAL;
  std::lock_guard<std::mutex> lock(state().mutex);
  h.address = static_cast<int>(address);
  char entry[16];
  std::snprintf(entry, sizeof entry, "addr 0x%02x", h.address);
  state().i2c_log.emplace_back(entry);
  return 0;
}

fuse_operations operations() {
  fuse_operations ops{};
  ops.init = op_init;
  ops.getattr = op_getattr;
  ops.readdir = op_readdir;
  ops.open = op_open;
  ops.create = op_create;
  ops.truncate = op_truncate;
  ops.release = op_release;
  ops.read = op_read;
  ops.write = op_write;
  ops.poll = op_poll;
  ops.ioctl = op_ioctl;
  return ops;
}

// Unmounts once @fd reads end of file: the one who holds the pipe's write
// end has gone, however it ended, and a mount left behind would outlive it.
// The fuse signal handler does the unmounting; the watcher blocks every
// signal, so that the SIGTERM reaches the thread that runs the loop.
void watch_descriptor(int fd) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread([fd] {
    char c;
    ssize_t n;
    do
      n = read(fd, &c, 1);
    while (n > 0 || (n < 0 && errno == EINTR));
    kill(getpid(), SIGTERM);
  }).detach();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  static const option long_options[] = {{"foreground", no_argument, nullptr, 'f'},
                                        {"debug", no_argument, nullptr, 'd'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"watch-fd", required_argument, nullptr, 'w'},
                                        {nullptr, 0, nullptr, 0}};
  bool foreground = false, debug = false;
  long long watch_fd = -1;
  for (int c; (c = getopt_long(argc, argv, "fdh", long_options, nullptr)) != -1;) {
    if (c == 'f') {
      foreground = true;
    } else if (c == 'd') {
      debug = foreground = true;
    } else if (c != 'w' || !parse_number(optarg, watch_fd) || watch_fd < 0 || watch_fd > INT_MAX) {
      std::fputs(kUsage, c == 'h' ? stdout : stderr);
      return c == 'h' ? 0 : 2;
    }
  }
  if (optind + 1 != argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Absolute, since a daemon leaves its working directory.
  char *mountpoint = realpath(argv[optind], nullptr);
  if (!mountpoint) {
    std::fprintf(stderr, "boardsim: %s: %s\n", argv[optind], std::strerror(errno));
    return 1;
  }

  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  fuse_opt_add_arg(&args, argv[0]);
  fuse_opt_add_arg(&args, "-ofsname=boardsim,subtype=boardsim");
  if (debug)
    fuse_opt_add_arg(&args, "-d");
  const fuse_operations ops = operations();
  fuse *fs = fuse_new(&args, &ops, sizeof ops, nullptr);
  int status = 1;
  if (fs && fuse_mount(fs, mountpoint) == 0) {
    fuse_session *session = fuse_get_session(fs);
    if (fuse_daemonize(foreground) == 0 && fuse_set_signal_handlers(session) == 0) {
      if (watch_fd >= 0)
        watch_descriptor(static_cast<int>(watch_fd));
      fuse_loop_config *config = fuse_loop_cfg_create();
      // Blocked readers each hold a thread: leave room for plenty.
      fuse_loop_cfg_set_max_threads(config, 64);
      // A signal that ends the loop is the normal way out.
      status = fuse_loop_mt(fs, config) < 0 ? 1 : 0;
      fuse_loop_cfg_destroy(config);
      fuse_remove_signal_handlers(session);
    }
    fuse_unmount(fs);
  }
  if (fs)
    fuse_destroy(fs);
  fuse_opt_free_args(&args);
  free(mountpoint);
  return status;
}
