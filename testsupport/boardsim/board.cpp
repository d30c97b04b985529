// The boardsim test fixture: see <testsupport/boardsim.hpp>.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <testsupport/boardsim.hpp>
#include <testsupport/tools.hpp>

namespace testsupport::boardsim {

namespace {

// The test process takes a mount namespace of its own before main, while it
// has one thread, wherever it may (root): the board's FUSE mount is made
// there and goes with the namespace once the test and what it started have
// ended, however they ended (a time-out's SIGKILL to the whole process group
// included), and the machine never sees it. A slave, so that the machine's
// later mounts still reach the test. Where it may not, boardsim mounts in the
// machine's namespace and unmounts when the test process has gone.
[[maybe_unused]] const bool own_namespace = [] {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
}();

using Clock = std::chrono::steady_clock;
constexpr auto kMountTimeout = std::chrono::seconds(20);
constexpr auto kExitTimeout = std::chrono::seconds(10);

[[noreturn]] void fail(const std::string &what, int err = errno) {
  throw std::runtime_error("boardsim: " + what + ": " + std::strerror(err));
}

bool is_mounted(const std::string &mountpoint, const std::string &parent) {
  struct stat below {
  }, above{};
  return stat(mountpoint.c_str(), &below) == 0 && stat(parent.c_str(), &above) == 0 &&
         below.st_dev != above.st_dev;
}

// Runs fusermount3 to detach a mount we may not unmount ourselves.
void fusermount_detach(const std::string &mountpoint) {
  const char *argv[] = {"fusermount3", "-u", "-q", "-z", mountpoint.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char **>(argv), environ) == 0)
    waitpid(pid, nullptr, 0);
}

// Stops boardsim and removes @dir, whatever state the start left them in.
void teardown(const std::string &dir, int &pid, int &watch) {
  const std::string mountpoint = dir + "/board";
  if (pid > 0) {
    // boardsim unmounts itself on SIGTERM.
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + kExitTimeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid = -1;
  }
  // Only now: its end of file would stop boardsim a second time.
  if (watch >= 0) {
    close(watch);
    watch = -1;
  }
  // A killed daemon leaves its mount behind, cut off (stat then fails with
  // ENOTCONN); when nothing is mounted this fails with EINVAL.
  if (umount2(mountpoint.c_str(), MNT_DETACH) != 0 && errno == EPERM)
    fusermount_detach(mountpoint);
  struct stat st {};
  if ((stat(mountpoint.c_str(), &st) != 0 && errno != ENOENT) || is_mounted(mountpoint, dir))
    return;  // leave the directory rather than reach into a mount
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

Board::Board() {
  tools::need(tools::Need::fuse);
  const char *tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/boardsim.XXXXXX";
  if (!mkdtemp(templ.data()))
    fail("mkdtemp " + templ);
  dir_ = templ;
  const std::string mountpoint = dir_ + "/board";
  try {
    if (mkdir(mountpoint.c_str(), 0755) != 0)
      fail("mkdir " + mountpoint);

    // boardsim gets the read end as descriptor 3 and unmounts at its end of
    // file, when this process has gone however it ended; otherwise the mount
    // and boardsim would outlive a crashed test, boardsim holding the test's
    // output open.
    int watch[2];
    if (pipe2(watch, O_CLOEXEC) != 0)
      fail("pipe2");
    watch_ = watch[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // First, since the read end may be descriptor 0 when the test has no input.
    posix_spawn_file_actions_adddup2(&actions, watch[0], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Holding none of the test's descriptors, it cannot keep a pipe open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    const char *argv[] = {BOARDSIM_PATH, "--foreground", "--watch-fd=3", mountpoint.c_str(),
                          nullptr};
    pid_t pid = -1;
    const int err =
        posix_spawn(&pid, BOARDSIM_PATH, &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(watch[0]);
    if (err)
      fail(std::string("start ") + BOARDSIM_PATH, err);
    pid_ = pid;

    const auto deadline = Clock::now() + kMountTimeout;
    struct stat st {};
    while (!is_mounted(mountpoint, dir_) || stat(path("sim").c_str(), &st) != 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("boardsim: ended before its mount came up");
      }
      if (Clock::now() > deadline)
        throw std::runtime_error("boardsim: mount did not come up");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } catch (...) {
    teardown(dir_, pid_, watch_);
    throw;
  }
}

Board::~Board() {
  teardown(dir_, pid_, watch_);
}

std::string Board::path(std::string_view rel) const {
  return dir_ + "/board/" + std::string(rel);
}

std::vector<process::Mount> Board::mounts() const {
  // The machine's own input devices are hidden, and so is the board's while
  // it is unplugged.
  std::vector<process::Mount> mounts{{"/sys/class/gpio", path("sys/class/gpio")},
                                     {"/dev/input", ""}};
  for (const auto &entry : std::filesystem::directory_iterator(path("dev/input")))
    mounts.push_back({"/dev/input/" + entry.path().filename().string(), entry.path().string()});
  mounts.insert(mounts.end(), {{"/dev/i2c-0", path("dev/i2c-0")},
                               {"/dev/i2c-1", path("dev/i2c-1")},
                               {"/tmp", ""}});
  return mounts;
}

void Board::control(std::string_view file, const std::string &line) const {
  const std::string p = path("sim/" + std::string(file));
  const int fd = open(p.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    fail("open " + p);
  const std::string text = line + "\n";
  const ssize_t n = write(fd, text.data(), text.size());
  const int err = errno;
  close(fd);
  if (n != static_cast<ssize_t>(text.size()))
    fail("\"" + line + "\" to " + p, n < 0 ? err : EIO);
}

std::string Board::read_control(std::string_view file) const {
  const std::string p = path("sim/" + std::string(file));
  const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    fail("open " + p);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  const int err = errno;
  close(fd);
  if (n < 0)
    fail("read " + p, err);
  return out;
}

namespace {

// The words of the sim/gpio line of @gpio: "N EXPORTED DIRECTION EDGE LEVEL
// HISTORY...", or nothing for a line never exported or set.
std::vector<std::string> gpio_fields(const std::string &report, int gpio) {
  std::istringstream lines(report);
  for (std::string text; std::getline(lines, text);) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
      words.push_back(w);
    if (words.size() >= 5 && words[0] == std::to_string(gpio))
      return words;
  }
  return {};
}

void check_gpio(int gpio) {
  if (gpio < 0 || gpio >= Board::kGpioCount)
    throw std::out_of_range("boardsim: no GPIO line " + std::to_string(gpio));
}

}  // namespace

void Board::set_input(int gpio, int level) {
  check_gpio(gpio);
  control("gpio", "input " + std::to_string(gpio) + " " + std::to_string(level));
}

bool Board::exported(int gpio) const {
  check_gpio(gpio);
  const auto f = gpio_fields(read_control("gpio"), gpio);
  return !f.empty() && f[1] == "exported";
}

std::string Board::direction(int gpio) const {
  check_gpio(gpio);
  const auto f = gpio_fields(read_control("gpio"), gpio);
  return !f.empty() && f[1] == "exported" ? f[2] : "";
}

std::string Board::edge(int gpio) const {
  check_gpio(gpio);
  const auto f = gpio_fields(read_control("gpio"), gpio);
  return !f.empty() && f[1] == "exported" ? f[3] : "";
}

int Board::level(int gpio) const {
  check_gpio(gpio);
  const auto f = gpio_fields(read_control("gpio"), gpio);
  return !f.empty() && f[4] == "1" ? 1 : 0;
}

std::vector<LevelChange> Board::history(int gpio) const {
  check_gpio(gpio);
  const auto f = gpio_fields(read_control("gpio"), gpio);
  std::vector<LevelChange> out;
  for (size_t i = 5; i < f.size(); ++i)
    out.push_back({f[i][0] == 'o', f[i][1] == '1' ? 1 : 0});
  return out;
}

void Board::clear_history() {
  control("gpio", "clear");
}

void Board::queue_event(uint16_t type, uint16_t code, int32_t value) {
  control("input", "event " + std::to_string(type) + " " + std::to_string(code) + " " +
                       std::to_string(value));
}

void Board::fail_reads(int err) {
  control("input", "fail " + std::to_string(err));
}

void Board::short_read(size_t bytes) {
  control("input", "short " + std::to_string(bytes));
}

void Board::unplug_input() {
  control("input", "unplug");
}

void Board::plug_input() {
  control("input", "plug");
}

size_t Board::queued_events() const {
  const std::string report = read_control("input");
  const auto at = report.find("queued ");
  if (at == std::string::npos)
    throw std::runtime_error("boardsim: unexpected sim/input: " + report);
  return std::stoul(report.substr(at + 7));
}

std::vector<unsigned> Board::input_requests() const {
  std::istringstream in(read_control("input"));
  std::vector<unsigned> requests;
  for (std::string word; in >> word;)
    if (word == "ioctl" && in >> word)
      requests.push_back(static_cast<unsigned>(std::stoul(word, nullptr, 16)));
  return requests;
}

void Board::set_input_device(int number, const std::string &name,
                             const std::vector<uint16_t> &keys) {
  std::string list;
  for (uint16_t key : keys) {
    if (!list.empty())
      list += ',';
    list += std::to_string(key);
  }
  control("input", "device " + std::to_string(number) + " " + (list.empty() ? "-" : list) + " " +
                       name);
}

void Board::set_sensor_chip_id(uint8_t id) {
  control("i2c", "chipid " + std::to_string(id));
}

void Board::set_sensor_calibration(const sensor::Bmp085Calibration &c) {
  std::string line = "calibration";
  for (long v : {long{c.ac1}, long{c.ac2}, long{c.ac3}, long{c.ac4}, long{c.ac5}, long{c.ac6},
                 long{c.b1}, long{c.b2}, long{c.mb}, long{c.mc}, long{c.md}}) {
    line += ' ';
    line += std::to_string(v);
  }
  control("i2c", line);
}

void Board::set_sensor_raw(uint16_t ut, uint32_t up) {
  control("i2c", "raw " + std::to_string(ut) + " " + std::to_string(up));
}

void Board::short_write(size_t bytes) {
  control("i2c", "short " + std::to_string(bytes));
}

void Board::short_i2c_read(size_t bytes) {
  control("i2c", "short read " + std::to_string(bytes));
}

void Board::bind_i2c_driver(int bus, int address, const std::string &driver) {
  const std::string where = std::to_string(bus) + " " + std::to_string(address);
  control("i2c", driver.empty() ? "unbind " + where : "bind " + where + " " + driver);
}

void Board::deny_i2c(int bus, bool denied) {
  control("i2c", "deny " + std::to_string(bus) + (denied ? " 1" : " 0"));
}

void Board::deny_i2c_write(int bus) {
  control("i2c", "deny " + std::to_string(bus) + " write");
}

void Board::load_i2c_dev(bool loaded) {
  control("i2c", loaded ? "i2c-dev 1" : "i2c-dev 0");
}

void Board::set_i2c_name(int bus, const std::string &name) {
  control("i2c", "name " + std::to_string(bus) + " " + name);
}

std::vector<std::string> Board::i2c_log() const {
  std::istringstream in(read_control("i2c"));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

void Board::clear_i2c_log() {
  control("i2c", "clear");
}

}  // namespace testsupport::boardsim
