// boardsim: a simulated Velmar board as a FUSE filesystem, so that the real
// programs run end to end through real system calls on a machine without
// GPIO, input devices or I2C. One file per device (gpio, input, i2c), the
// control commands (control), and here the file tree, the FUSE operations
// and main; `boardsim --help` describes the files and the control commands.
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <getopt.h>
#include <grp.h>
#include <linux/i2c-dev.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "control.hpp"
#include "gpio.hpp"
#include "gpiochip.hpp"
#include "i2c.hpp"
#include "input.hpp"
#include "parse.hpp"
#include "state.hpp"

using namespace testsupport::boardsim;

namespace {

const char kUsage[] =
    "Usage: boardsim [-f|--foreground] [-d|--debug] [--watch-fd=N] [--allow-other]\n"
    "                [--gpiochips=NAME] MOUNTPOINT\n"
    "Mounts a simulated board. Runs in the background unless --foreground\n"
    "(--debug: also log each request); unmounts on SIGTERM or SIGINT, and with\n"
    "--watch-fd also once descriptor N (the read end of a pipe) reaches end of\n"
    "file. --allow-other lets every user reach the files, as their owners and\n"
    "modes allow (as on the board, dev/i2c-N are the mounter's and group i2c's,\n"
    "0660; chmod, chown and chgrp change them). --gpiochips also serves\n"
    "three GPIO chips to programs that preload the /dev/gpiochipN stand-in\n"
    "under the name NAME: gpiochip0 [velmar-gpio] (4 lines, 2 named led),\n"
    "gpiochip1 and gpiochip2, both [cp2112] (8 lines, 0 named button, 1 reset),\n"
    "which refuse a debounce with EINVAL as hid-cp2112 does.\n"
    "\n"
    "Below the mount point:\n"
    "  sys/class/gpio/export, unexport   write a line number 0..511\n"
    "  sys/class/gpio/gpioN/direction    \"in\", \"out\" (drives low), \"high\", \"low\"\n"
    "  sys/class/gpio/gpioN/value        \"0\" or \"1\"; an open value file\n"
    "                                    signals POLLPRI|POLLERR from its open and\n"
    "                                    after each change that matches \"edge\",\n"
    "                                    until it is read\n"
    "  sys/class/gpio/gpioN/edge         \"none\", \"rising\", \"falling\", \"both\"\n"
    "  dev/input/event1                  native struct input_event records, as\n"
    "                                    many as fit per read; a write queues its\n"
    "                                    whole records; every open file reads\n"
    "                                    every record, and records queued while\n"
    "                                    none is open wait for the first; control\n"
    "                                    requests (ioctl) are recorded, and only\n"
    "                                    EVIOCGNAME and EVIOCGBIT(EV_KEY) answered\n"
    "                                    (name \"Velmar power key\", KEY_POWER)\n"
    "  dev/input/eventN                  other devices that \"device\" adds: they\n"
    "                                    answer the same two queries, and no\n"
    "                                    record ever comes\n"
    "  dev/i2c-0, dev/i2c-1              i2c-dev: I2C_SLAVE (EBUSY at an address a\n"
    "                                    driver holds) and I2C_SLAVE_FORCE, a BMP085\n"
    "                                    at 0x77\n"
    "  sys/class/i2c-dev/i2c-N/name      the adapter's name; also below\n"
    "                                    sys/class/i2c-adapter\n"
    "  sys/bus/i2c/devices/N-00AA/driver link to the driver holding an address\n"
    "  sim/gpio, sim/input, sim/i2c      control files, commands below\n"
    "\n"
    "Control commands, one per line (numbers decimal or 0x hexadecimal):\n"
    "  echo \"input N LEVEL\" > sim/gpio    level 0/1 that line N reads as input\n"
    "                                     (also before it is exported)\n"
    "  echo clear > sim/gpio              forget the level histories\n"
    "  echo \"chip C LINE LEVEL\" > sim/gpio   level 0/1 of line LINE of gpiochipC\n"
    "                                     (--gpiochips), with its edge events\n"
    "  cat sim/gpio                       a line per line ever exported or set:\n"
    "                                     N EXPORTED DIRECTION EDGE LEVEL HISTORY,\n"
    "                                     e.g. \"17 exported out none 1 o0 o1\"; a\n"
    "                                     history entry is i (set as an input) or\n"
    "                                     o (written to value) and the level;\n"
    "                                     then a line per chip line held or\n"
    "                                     driven: chip C LINE NAME HOLDER o0 o1\n"
    "  echo \"event TYPE CODE VALUE\" > sim/input   queue one input_event\n"
    "  echo \"fail ERRNO\" > sim/input      reads fail (19 = ENODEV, a removed\n"
    "                                     device), poll() reports POLLERR|POLLHUP;\n"
    "                                     0 ends it\n"
    "  echo \"short BYTES\" > sim/input     the next read delivers BYTES only\n"
    "  echo unplug > sim/input            the device goes away: its open files\n"
    "                                     fail with ENODEV, the node is gone\n"
    "  echo plug > sim/input              a new device at the node\n"
    "  echo clear > sim/input             drop the queued events\n"
    "  echo \"device N KEYS NAME...\" > sim/input   the name and keys of eventN\n"
    "                                     (KEYS: EV_KEY codes with commas, or -\n"
    "                                     for none); N other than 1 adds a device\n"
    "  cat sim/input                      queued N, fail ERRNO, short BYTES,\n"
    "                                     present 0|1, then ioctl 0xCMD for each\n"
    "                                     control request the device received\n"
    "  echo \"chipid ID\" > sim/i2c         sensor identification (0x55)\n"
    "  echo \"calibration AC1 AC2 AC3 AC4 AC5 AC6 B1 B2 MB MC MD\" > sim/i2c\n"
    "  echo \"raw UT UP\" > sim/i2c         what the next conversions deliver: UT,\n"
    "                                     and the 19-bit pressure reading UP, of\n"
    "                                     which setting oss gives UP >> (3 - oss)\n"
    "  echo \"short BYTES\" > sim/i2c       the next write to the sensor takes its\n"
    "                                     first BYTES only (0 too) and returns that\n"
    "  echo \"short read BYTES\" > sim/i2c  the next read from it delivers BYTES only\n"
    "  echo \"bind BUS ADDR DRIVER\" > sim/i2c   a kernel driver holds ADDR on BUS;\n"
    "                                     \"unbind BUS ADDR\" releases it\n"
    "  echo \"deny BUS 0|1\" > sim/i2c      opening dev/i2c-BUS fails with EACCES\n"
    "  echo \"deny BUS write\" > sim/i2c    opening it for writing fails with EACCES\n"
    "  echo \"i2c-dev 0|1\" > sim/i2c       i2c-dev unloaded: dev/i2c-N and\n"
    "                                    sys/class/i2c-dev go, the adapters stay\n"
    "  echo \"name BUS TEXT...\" > sim/i2c  the adapter's name\n"
    "  echo clear > sim/i2c               empty the transfer log\n"
    "  cat sim/i2c                        the transfer log, a line each: addr 0x77,\n"
    "                                     force 0x77, busy 0x77 (refused),\n"
    "                                     write 0x77 f4 2e, read 0x77 2,\n"
    "                                     nack 0x50 write\n";

// When the board came up: the time stamp of every file.
const time_t kStart = time(nullptr);

// The open file's state, whose address open() left in the file handle.
Handle *handle(const fuse_file_info *fi) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): FUSE keeps the handle as an integer.
  return reinterpret_cast<Handle *>(static_cast<uintptr_t>(fi->fh));
}

// --- the file tree ---

// A bus number 0..kI2cBuses-1 written as sysfs writes it.
int bus_number(std::string_view s) {
  // Exactly one character is taken: "1" gives 1, while "", "01" and "1x" give -1. The comparison
  // with '0' + kI2cBuses holds only as long as bus numbers have a single digit.
  return s.size() == 1 && s[0] >= '0' && s[0] < '0' + kI2cBuses ? s[0] - '0' : -1;
}

// The I2C part of sysfs: class/i2c-adapter/i2c-N/name, the same for
// class/i2c-dev while i2c-dev is loaded, and a directory bus/i2c/devices/N-00AA
// with its driver link for each address held.
Node resolve_i2c(std::string_view path) {
  if (path.substr(0, 19) == "/sys/class/i2c-dev/" || path == "/sys/class/i2c-dev") {
    std::lock_guard<std::mutex> lock(board_mutex());
    if (!i2c_dev_loaded())
      return {};
  }
  if (path == "/sys/bus" || path == "/sys/bus/i2c" || path == "/sys/bus/i2c/devices" ||
      path == "/sys/class/i2c-dev" || path == "/sys/class/i2c-adapter")
    return {Kind::dir, -1};
  for (const std::string_view adapters : {"/sys/class/i2c-dev/i2c-", "/sys/class/i2c-adapter/i2c-"}) {
    if (path.substr(0, adapters.size()) != adapters)
      continue;
    path.remove_prefix(adapters.size());
    const size_t slash = path.find('/');
    const int bus = bus_number(path.substr(0, slash));
    if (bus < 0)
      return {};
    if (slash == std::string_view::npos)
      return {Kind::dir, bus};
    return path.substr(slash) == "/name" ? Node{Kind::i2c_name, bus} : Node{};
  }
  constexpr std::string_view clients = "/sys/bus/i2c/devices/";
  if (path.substr(0, clients.size()) != clients)
    return {};
  path.remove_prefix(clients.size());
  // "N-00AA", as the kernel names a client.
  const size_t slash = path.find('/');
  const std::string_view name = path.substr(0, slash);
  std::lock_guard<std::mutex> lock(board_mutex());
  for (int bus = 0; bus < kI2cBuses; ++bus) {
    for (const std::string &client : i2c_clients(bus)) {
      if (name != client)
        continue;
      const int address = std::stoi(client.substr(2), nullptr, 16);
      if (slash == std::string_view::npos)
        return {Kind::dir, bus, address};
      return path.substr(slash) == "/driver" ? Node{Kind::i2c_driver, bus, address} : Node{};
    }
  }
  return {};
}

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
      {"/dev/i2c-0", Kind::i2c, 0},
      {"/dev/i2c-1", Kind::i2c, 1},
      {"/sim", Kind::dir, -1},
      {"/sim/gpio", Kind::sim_gpio, -1},
      {"/sim/input", Kind::sim_input, -1},
      {"/sim/i2c", Kind::sim_i2c, -1},
  };
  for (const auto &f : fixed) {
    if (path != f.path)
      continue;
    if (f.kind == Kind::i2c) {
      std::lock_guard<std::mutex> lock(board_mutex());
      if (!i2c_dev_loaded())
        return {};
    }
    return {f.kind, f.index};
  }

  if (path.starts_with("/sys/bus") || path.starts_with("/sys/class/i2c-"))
    return resolve_i2c(path);
  if (constexpr std::string_view event = "/dev/input/event"; path.starts_with(event)) {
    const std::string_view number = path.substr(event.size());
    long long n = 0;
    if (number.empty() || number.size() > 4 ||
        number.find_first_not_of("0123456789") != std::string_view::npos ||
        (number.size() > 1 && number[0] == '0') || !parse_number(number, n))
      return {};
    std::lock_guard<std::mutex> lock(board_mutex());
    return input_node(static_cast<int>(n)) ? Node{Kind::event, static_cast<int>(n)} : Node{};
  }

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
    std::lock_guard<std::mutex> lock(board_mutex());
    if (!gpio_exported(gpio))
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

// The type and permissions that stat shows. The mount does not ask for default_permissions, so the
// kernel does not hold an open against these bits; a refusal that programs must see has to be made
// in op_open.
mode_t file_mode(Kind kind) {
  switch (kind) {
    case Kind::dir:
      return S_IFDIR | 0755;
    case Kind::gpio_export:
    case Kind::gpio_unexport:
      return S_IFREG | 0200;
    // Root's and a group's: input, and i2c as i2c-tools' udev rule makes it.
    case Kind::event:
    case Kind::i2c:
      return S_IFREG | 0660;
    case Kind::i2c_name:
      return S_IFREG | 0444;
    case Kind::i2c_driver:
      return S_IFLNK | 0777;
    default:
      return S_IFREG | 0644;
  }
}

// Owner, group and permission bits that chmod, chown and chgrp gave a file,
// by path; a file without an entry has its kind's.
struct Access {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};
std::map<std::string, Access, std::less<>> &changed_access() {
  static std::map<std::string, Access, std::less<>> changed;
  return changed;
}

// The group of a device file, as udev gives it on the board, where the
// machine has that group; the mounter's otherwise.
gid_t device_group(const char *name) {
  const group *g = getgrnam(name);
  return g ? g->gr_gid : getgid();
}

Access access_of(const char *path, Kind kind) {
  std::lock_guard<std::mutex> lock(board_mutex());
  if (auto it = changed_access().find(path); it != changed_access().end())
    return it->second;
  static const gid_t i2c_group = device_group("i2c"), input_group = device_group("input");
  const gid_t gid = kind == Kind::i2c ? i2c_group : kind == Kind::event ? input_group : getgid();
  return {getuid(), gid, file_mode(kind) & 07777};
}

// Forgets what chmod and chown gave the files of lines no longer exported:
// sysfs makes them anew at the next export. Called with the mutex held.
void forget_unexported_access() {
  constexpr std::string_view prefix = "/sys/class/gpio/gpio";
  std::erase_if(changed_access(), [&](const auto &entry) {
    const std::string &path = entry.first;
    return path.compare(0, prefix.size(), prefix) == 0 &&
           !gpio_exported(std::atoi(path.c_str() + prefix.size()));
  });
}

// --- FUSE operations ---

void *op_init(fuse_conn_info *, fuse_config *cfg) {
  // Every lookup must see exports and unexports at once.
  cfg->entry_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->direct_io = 1;
  // A reader blocked on an event, a killed one included, must see its
  // interruption: since 3.17.1 libfuse's high-level API takes the kernel's
  // FUSE_INTERRUPT only where the file system asks for it here. The blocked
  // thread looks for it itself (fuse_interrupted), so the signal libfuse
  // then sends the thread is one ignored by default: before 3.17 libfuse
  // installs no handler for an intr set here, and its SIGUSR1 would kill us.
  cfg->intr = 1;
  cfg->intr_signal = SIGURG;
  return nullptr;
}

int op_getattr(const char *path, struct stat *st, fuse_file_info *) {
  const Node node = resolve(path);
  if (node.kind == Kind::none)
    return -ENOENT;
  *st = {};
  const Access access = access_of(path, node.kind);
  st->st_mode = (file_mode(node.kind) & S_IFMT) | access.mode;
  st->st_nlink = node.kind == Kind::dir ? 2 : 1;
  st->st_uid = access.uid;
  st->st_gid = access.gid;
  st->st_size =
      node.kind == Kind::dir || node.kind == Kind::event || node.kind == Kind::i2c ? 0 : 4096;
  st->st_atime = st->st_mtime = st->st_ctime = kStart;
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
    names.insert(names.end(), {"bus", "class"});
  else if (p == "/sys/class") {
    names.insert(names.end(), {"gpio", "i2c-adapter"});
    std::lock_guard<std::mutex> lock(board_mutex());
    if (i2c_dev_loaded())
      names.push_back("i2c-dev");
  }
  else if (p == "/sys/class/i2c-dev" || p == "/sys/class/i2c-adapter")
    for (int bus = 0; bus < kI2cBuses; ++bus)
      names.push_back("i2c-" + std::to_string(bus));
  else if (p.substr(0, 19) == "/sys/class/i2c-dev/" || p.substr(0, 23) == "/sys/class/i2c-adapter/")
    names.push_back("name");
  else if (p == "/sys/bus")
    names.push_back("i2c");
  else if (p == "/sys/bus/i2c")
    names.push_back("devices");
  else if (p == "/sys/bus/i2c/devices") {
    std::lock_guard<std::mutex> lock(board_mutex());
    for (int bus = 0; bus < kI2cBuses; ++bus)
      for (const std::string &client : i2c_clients(bus))
        names.push_back(client);
  }
  else if (node.address >= 0)
    names.push_back("driver");
  else if (p == "/dev") {
    std::lock_guard<std::mutex> lock(board_mutex());
    if (i2c_dev_loaded())
      names.insert(names.end(), {"i2c-0", "i2c-1"});
    names.push_back("input");
  }
  else if (p == "/dev/input") {
    std::lock_guard<std::mutex> lock(board_mutex());
    for (int number : input_nodes())
      names.push_back("event" + std::to_string(number));
  }
  else if (p == "/sim")
    names.insert(names.end(), {"gpio", "i2c", "input"});
  else if (node.index >= 0)
    names.insert(names.end(), {"direction", "edge", "value"});
  else if (p == "/sys/class/gpio") {
    names.insert(names.end(), {"export", "unexport"});
    std::lock_guard<std::mutex> lock(board_mutex());
    for (int n = 0; n < kGpioCount; ++n)
      if (gpio_exported(n))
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
  // sysfs refuses to open a file for what its attribute cannot do: export
  // and unexport can only be written.
  if ((node.kind == Kind::gpio_export || node.kind == Kind::gpio_unexport) &&
      (fi->flags & O_ACCMODE) != O_WRONLY)
    return -EACCES;
  std::lock_guard<std::mutex> lock(board_mutex());
  // The input device may have gone since the lookup.
  if (node.kind == Kind::event && !input_node(node.index))
    return -ENOENT;
  if (node.kind == Kind::i2c)
    if (const int err = i2c_open(node.index, fi->flags))
      return err;
  auto *h = new Handle;
  h->node = node;
  h->device = input_device();
  if (node.kind == Kind::event)
    event_open(*h);
  fi->fh = reinterpret_cast<uintptr_t>(h);
  fi->direct_io = 1;
  fi->nonseekable = node.kind == Kind::event || node.kind == Kind::i2c;
  open_handles().insert(h);
  return 0;
}

// The kernel has checked who may (default_permissions): only the change is
// left to make. (uid_t)-1 and (gid_t)-1 leave that part as it is.
int change_access(const char *path, const uid_t *uid, const gid_t *gid, const mode_t *mode) {
  const Node node = resolve(path);
  if (node.kind == Kind::none)
    return -ENOENT;
  Access access = access_of(path, node.kind);
  if (uid && *uid != static_cast<uid_t>(-1))
    access.uid = *uid;
  if (gid && *gid != static_cast<gid_t>(-1))
    access.gid = *gid;
  if (mode)
    access.mode = *mode & 07777;
  std::lock_guard<std::mutex> lock(board_mutex());
  changed_access().insert_or_assign(path, access);
  return 0;
}

int op_chmod(const char *path, mode_t mode, fuse_file_info *) {
  return change_access(path, nullptr, nullptr, &mode);
}

int op_chown(const char *path, uid_t uid, gid_t gid, fuse_file_info *) {
  return change_access(path, &uid, &gid, nullptr);
}

// Creating files is refused, as in sysfs and /dev.
int op_create(const char *, mode_t, fuse_file_info *) {
  return -EACCES;
}

// The shell opens with O_TRUNC before it writes; the files have no length.
int op_truncate(const char *path, off_t, fuse_file_info *) {
  // Success changes nothing: whatever length is asked for, the next read still serves the current
  // state.
  return resolve(path).kind == Kind::none ? -ENOENT : 0;
}

// Runs once per open, when the last descriptor that shares it is closed, not at each close() of a
// duplicate.
int op_release(const char *, fuse_file_info *fi) {
  Handle *h = handle(fi);
  {
    std::lock_guard<std::mutex> lock(board_mutex());
    // Done under the mutex and before the delete, so that a thread walking open_handles() with the
    // lock held never meets a handle that is being taken apart. The stored poll handle is owned by
    // the Handle and has to be destroyed with it.
    open_handles().erase(h);
    if (h->node.kind == Kind::event)
      event_release(*h);
    if (h->poll)
      fuse_pollhandle_destroy(h->poll);
  }
  delete h;
  return 0;
}

// Copies the part of @text at @off.
int serve(const std::string &text, char *buf, size_t size, off_t off) {
  // With the text "1\n", a read at offset 0 gets 2 bytes and the next one, at offset 2, gets 0,
  // the end of file. A negative offset is tested first, since the cast would turn it into a huge
  // number.
  if (off < 0 || static_cast<size_t>(off) >= text.size())
    return 0;
  const size_t n = std::min(size, text.size() - static_cast<size_t>(off));
  std::copy_n(text.data() + off, n, buf);
  return static_cast<int>(n);
}

int op_read(const char *, char *buf, size_t size, off_t off, fuse_file_info *fi) {
  Handle &h = *handle(fi);
  // A unique_lock, not a lock_guard, because event_read is given the lock itself and can release
  // it while a blocking reader waits; otherwise the write that queues the event could not get in.
  std::unique_lock<std::mutex> lock(board_mutex());
  switch (h.node.kind) {
    case Kind::gpio_direction:
    case Kind::gpio_value:
    case Kind::gpio_edge:
      // The line may have been unexported while this file was open; the descriptor stays valid,
      // but its reads fail from then on.
      if (!gpio_exported(h.node.index))
        return -ENODEV;
      // The text is made anew for each call, so a program that keeps the value file open and
      // rereads it at offset 0 gets the present level. The handle is passed along because reading
      // also ends the signal that poll() reports for this open file.
      return serve(gpio_read(h), buf, size, off);
    case Kind::event:
      return event_read(h, fi->flags, buf, size, lock);
    case Kind::i2c:
      return i2c_transfer(h, buf, nullptr, size);
    case Kind::i2c_name:
      return serve(i2c_adapter_name(h.node.index), buf, size, off);
    case Kind::sim_gpio:
    case Kind::sim_input:
    case Kind::sim_i2c:
      // One report per open file, so that a reader in pieces sees one state.
      if (off == 0)
        h.snapshot = control_report(h.node.kind);
      // The report taken at offset 0 serves all later offsets, even if the board changes in
      // between. Going back to offset 0 takes a new one.
      return serve(h.snapshot, buf, size, off);
    default:
      return -EIO;
  }
}

int op_write(const char *, const char *buf, size_t size, off_t, fuse_file_info *fi) {
  Handle &h = *handle(fi);
  const std::string_view text(buf, size);
  std::lock_guard<std::mutex> lock(board_mutex());
  int ret = 0;
  switch (h.node.kind) {
    case Kind::gpio_export:
    case Kind::gpio_unexport:
      ret = gpio_export(text, h.node.kind == Kind::gpio_export);
      forget_unexported_access();
      break;
    case Kind::gpio_direction:
    case Kind::gpio_value:
    case Kind::gpio_edge:
      ret = gpio_write(h, text);
      break;
    case Kind::i2c:
      return i2c_transfer(h, nullptr, buf, size);
    case Kind::event:
      return event_write(h, buf, size);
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
  std::lock_guard<std::mutex> lock(board_mutex());
  unsigned mask = 0;
  switch (h.node.kind) {
    case Kind::gpio_value:
      // The mask is worked out and the poll handle stored under one lock. A change therefore comes
      // either before, and is in the mask, or after, and finds the handle to notify; none can fall
      // between the two.
      mask = gpio_poll(h);
      break;
    case Kind::event:
      mask = event_poll(h);
      break;
    default:
      mask = kSysfsPollMask;
  }
  // libfuse passes a handle only when the caller wants to be woken, and the receiver owns it. Just
  // the latest is kept, so the one it replaces is destroyed first.
  if (ph) {
    if (h.poll)
      fuse_pollhandle_destroy(h.poll);
    h.poll = ph;
  }
  *revents = mask;
  return 0;
}

int op_ioctl(const char *, unsigned int cmd, void *arg, fuse_file_info *fi, unsigned int flags,
             void *data) {
  Handle &h = *handle(fi);
  if (h.node.kind == Kind::event) {
    std::lock_guard<std::mutex> lock(board_mutex());
    return event_ioctl(h, cmd, data);
  }
  if (h.node.kind != Kind::i2c || (flags & FUSE_IOCTL_DIR))
    return -ENOTTY;
  if (cmd != I2C_SLAVE && cmd != I2C_SLAVE_FORCE)
    return -ENOTTY;
  // A command without a data area: the argument is the address itself.
  std::lock_guard<std::mutex> lock(board_mutex());
  return i2c_select(h, reinterpret_cast<uintptr_t>(arg), cmd == I2C_SLAVE_FORCE);
}

// The driver link, relative as sysfs makes it.
int op_readlink(const char *path, char *buf, size_t size) {
  const Node node = resolve(path);
  if (node.kind != Kind::i2c_driver)
    return node.kind == Kind::none ? -ENOENT : -EINVAL;
  std::string driver;
  {
    std::lock_guard<std::mutex> lock(board_mutex());
    driver = i2c_driver(node.index, node.address);
  }
  // The driver may have been unbound after resolve() found it, which leaves no name to link to. A
  // size of 0 is refused because size - 1 below would wrap round.
  if (driver.empty() || size == 0)
    return driver.empty() ? -ENOENT : -EINVAL;
  // Four steps up from the client's directory, such as sys/bus/i2c/devices/1-0077, lead to sys, so
  // the target is sys/bus/i2c/drivers and the driver's name. The simulated tree has no such
  // directory: the link serves to be read, not followed.
  const std::string target = "../../../../bus/i2c/drivers/" + driver;
  // Leaves room for the terminating zero. A target that does not fit is cut short rather than
  // reported as an error, as FUSE expects of readlink.
  const size_t n = std::min(size - 1, target.size());
  std::copy_n(target.data(), n, buf);
  buf[n] = '\0';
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
  ops.chmod = op_chmod;
  ops.chown = op_chown;
  ops.release = op_release;
  ops.read = op_read;
  ops.write = op_write;
  ops.poll = op_poll;
  ops.ioctl = op_ioctl;
  ops.readlink = op_readlink;
  return ops;
}

// Unmounts once @fd reads end of file: the one who holds the pipe's write
// end has gone, however it ended, and a mount left behind would outlive it.
// The fuse signal handler does the unmounting; the watcher blocks every
// signal, so that the SIGTERM reaches the thread that runs the loop.
void watch_descriptor(int fd) {
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits the mask of its creator, so the signals are blocked before it starts and
  // the caller's mask is put back afterwards. Blocking them inside the thread would leave a moment
  // in which it could receive one.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread([fd] {
    char c;
    ssize_t n;
    do
      n = read(fd, &c, 1);
    while (n > 0 || (n < 0 && errno == EINTR));
    // Reached at end of file, but also on a read error other than EINTR, such as EBADF for a
    // descriptor that is not open: a watch that cannot work ends the board too. Bytes that arrive
    // on the pipe are dropped.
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
                                        {"allow-other", no_argument, nullptr, 'a'},
                                        {"gpiochips", required_argument, nullptr, 'g'},
                                        {nullptr, 0, nullptr, 0}};
  bool foreground = false, debug = false, allow_other = false;
  const char *gpiochips = nullptr;
  long long watch_fd = -1;
  for (int c; (c = getopt_long(argc, argv, "fdh", long_options, nullptr)) != -1;) {
    if (c == 'f') {
      foreground = true;
    } else if (c == 'd') {
      debug = foreground = true;
    } else if (c == 'a') {
      allow_other = true;
    } else if (c == 'g' && *optarg != '\0') {
      gpiochips = optarg;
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
  // The kernel checks each access against the owners and modes, as on the
  // board's own files.
  fuse_opt_add_arg(&args, "-ofsname=boardsim,subtype=boardsim,default_permissions");
  if (allow_other)
    fuse_opt_add_arg(&args, "-oallow_other");
  if (debug)
    fuse_opt_add_arg(&args, "-d");
  const fuse_operations ops = operations();
  fuse *fs = fuse_new(&args, &ops, sizeof ops, nullptr);
  int status = 1;
  if (fs && fuse_mount(fs, mountpoint) == 0) {
    fuse_session *session = fuse_get_session(fs);
    // The chips' thread after the fork into the background, which keeps none.
    if (fuse_daemonize(foreground) == 0 && (!gpiochips || gpiochips_start(gpiochips)) &&
        fuse_set_signal_handlers(session) == 0) {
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
