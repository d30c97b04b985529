// Tests of boardsim's own semantics, where the programs under test rely on
// them: sysfs GPIO export and edge signalling, the input event device, the
// i2c-dev files, and the fixture's life cycle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <testsupport/boardsim.hpp>
#include <testsupport/process.hpp>
#include <testsupport/tools.hpp>

using namespace testsupport;

namespace {

using boardsim::Board;
using boardsim::LevelChange;
using process::read_file;
using std::chrono::milliseconds;
// Generous, for a loaded machine and the sanitizers: only a fault waits this long.
constexpr std::chrono::seconds kDone{10};

// An open file, closed on every path out of a test.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Writes @text in one write(); 0 or the errno of the failure.
int write_file(const std::string &path, const std::string &text) {
  Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0)
    return errno;
  const ssize_t n = write(fd.get(), text.data(), text.size());
  return n < 0 ? errno : (n == static_cast<ssize_t>(text.size()) ? 0 : EIO);
}

// Runs @script with /bin/sh in @cwd, as the programs' system() calls do.
int shell(const std::string &cwd, const std::string &script) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) == 0)
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether select() reports the exceptional condition on @fd within @timeout.
bool exceptional(int fd, milliseconds timeout = milliseconds(0)) {
  fd_set except;
  FD_ZERO(&except);
  FD_SET(fd, &except);
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  return select(fd + 1, nullptr, nullptr, &except, &tv) == 1 && FD_ISSET(fd, &except);
}

// Seeks to the start and reads the level, as a sysfs user re-arms the file.
std::string read_value(int fd) {
  char buf[8] = {};
  if (lseek(fd, 0, SEEK_SET) != 0)
    return "lseek failed";
  const ssize_t n = read(fd, buf, sizeof buf);
  return n < 0 ? "read failed" : std::string(buf, static_cast<size_t>(n));
}

// Waits until thread @tid sleeps in a kernel function whose name holds
// @where, so that a wake-up is really tested; goes on after a time-out, as
// the test then still checks the result, only perhaps not the wake-up.
void wait_blocked(pid_t tid, const std::string &where) {
  const std::string path = "/proc/" + std::to_string(tid) + "/wchan";
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       std::chrono::steady_clock::now() < end;) {
    if (read_file(path).find(where) != std::string::npos)
      return;
    std::this_thread::sleep_for(milliseconds(2));
  }
}

pid_t gettid_() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

// Exports @gpio as an input with @edge, through the files a program uses.
void prepare_input(Board &board, int gpio, const std::string &edge) {
  const std::string dir = board.path("sys/class/gpio/gpio" + std::to_string(gpio));
  ASSERT_EQ(write_file(board.path("sys/class/gpio/export"), std::to_string(gpio) + "\n"), 0);
  ASSERT_EQ(write_file(dir + "/direction", "in\n"), 0);
  ASSERT_EQ(write_file(dir + "/edge", edge + "\n"), 0);
}

// --- GPIO ---

TEST(BoardsimGpio, ExportCreatesTheLineDirectoryAndUnexportRemovesIt) {
  Board board;
  const std::string gpio = board.path("sys/class/gpio/gpio5");
  struct stat st {};
  EXPECT_EQ(stat(gpio.c_str(), &st), -1);
  EXPECT_FALSE(board.exported(5));

  ASSERT_EQ(write_file(board.path("sys/class/gpio/export"), "5\n"), 0);
  EXPECT_TRUE(board.exported(5));
  EXPECT_EQ(read_file(gpio + "/direction"), "in\n");
  EXPECT_EQ(read_file(gpio + "/edge"), "none\n");
  EXPECT_EQ(read_file(gpio + "/value"), "0\n");
  EXPECT_EQ(board.direction(5), "in");
  EXPECT_EQ(board.edge(5), "none");
  EXPECT_EQ(write_file(board.path("sys/class/gpio/export"), "5\n"), EBUSY);

  ASSERT_EQ(write_file(board.path("sys/class/gpio/unexport"), "5\n"), 0);
  EXPECT_FALSE(board.exported(5));
  EXPECT_EQ(stat(gpio.c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(write_file(board.path("sys/class/gpio/unexport"), "5\n"), EINVAL);
  // Exported again after its unexport.
  EXPECT_EQ(write_file(board.path("sys/class/gpio/export"), "5\n"), 0);
}

TEST(BoardsimGpio, ExportAndUnexportRefuseWhatNamesNoLine) {
  Board board;
  for (const char *text : {"512\n", "-1\n", "abc\n", "\n", "5x\n", "99999999999999999999\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(write_file(board.path("sys/class/gpio/export"), text), EINVAL);
    EXPECT_EQ(write_file(board.path("sys/class/gpio/unexport"), text), EINVAL);
  }
  EXPECT_EQ(write_file(board.path("sys/class/gpio/export"), "511\n"), 0);
  EXPECT_EQ(write_file(board.path("sys/class/gpio/export"), "0\n"), 0);
  EXPECT_TRUE(board.exported(511));
  EXPECT_TRUE(board.exported(0));
  // As in sysfs, only for writing, even for root.
  for (const char *file : {"sys/class/gpio/export", "sys/class/gpio/unexport"})
    for (int mode : {O_RDONLY, O_RDWR}) {
      errno = 0;
      EXPECT_EQ(open(board.path(file).c_str(), mode), -1) << file << " " << mode;
      EXPECT_EQ(errno, EACCES);
    }
}

TEST(BoardsimGpio, ShellRedirectionsDriveAnOutputAndAreRecorded) {
  Board board;
  // The preparation commands of a program, blanks and all.
  EXPECT_EQ(shell(board.dir(),
                  "echo  17  > board/sys/class/gpio/export ; "
                  "echo out > board/sys/class/gpio/gpio17/direction ; "
                  "echo 0 > board/sys/class/gpio/gpio17/value ; "
                  "echo 1 > board/sys/class/gpio/gpio17/value "),
            0);
  EXPECT_EQ(board.direction(17), "out");
  EXPECT_EQ(board.level(17), 1);
  EXPECT_EQ(read_file(board.path("sys/class/gpio/gpio17/value")), "1\n");
  EXPECT_EQ(board.history(17), (std::vector<LevelChange>{{true, 0}, {true, 1}}));

  // A line that is not exported has no files to redirect into.
  EXPECT_NE(shell(board.dir(), "exec 2>/dev/null; echo 0 > board/sys/class/gpio/gpio18/value"), 0);
  EXPECT_EQ(write_file(board.path("sys/class/gpio/gpio18/value"), "0\n"), ENOENT);
  EXPECT_EQ(write_file(board.path("sys/class/gpio/gpio17/nothing"), "0\n"), EACCES);

  board.clear_history();
  EXPECT_TRUE(board.history(17).empty());
}

TEST(BoardsimGpio, DirectionAndValueWritesFollowTheKernelsRules) {
  Board board;
  const std::string dir = board.path("sys/class/gpio/gpio3");
  ASSERT_EQ(write_file(board.path("sys/class/gpio/export"), "3\n"), 0);
  EXPECT_EQ(write_file(dir + "/value", "1\n"), EPERM);  // an input
  EXPECT_EQ(write_file(dir + "/direction", "high\n"), 0);
  EXPECT_EQ(board.level(3), 1);
  EXPECT_EQ(read_file(dir + "/direction"), "out\n");
  EXPECT_EQ(write_file(dir + "/direction", "low\n"), 0);
  EXPECT_EQ(board.level(3), 0);
  EXPECT_EQ(write_file(dir + "/direction", "high\n"), 0);
  EXPECT_EQ(write_file(dir + "/direction", "out\n"), 0);  // drives low
  EXPECT_EQ(board.level(3), 0);
  EXPECT_EQ(write_file(dir + "/value", "7\n"), 0);  // any non-zero is high
  EXPECT_EQ(board.level(3), 1);
  EXPECT_EQ(write_file(dir + "/direction", "sideways\n"), EINVAL);
  EXPECT_EQ(write_file(dir + "/edge", "up\n"), EINVAL);
  EXPECT_EQ(write_file(dir + "/value", "x\n"), EINVAL);
  EXPECT_EQ(board.history(3), (std::vector<LevelChange>{{true, 1}}));
  // Edges need an input, but do not hold it one.
  EXPECT_EQ(write_file(dir + "/edge", "both\n"), EIO);
  EXPECT_EQ(write_file(dir + "/edge", "none\n"), 0);
  ASSERT_EQ(write_file(dir + "/direction", "in\n"), 0);
  for (const char *edge : {"rising", "falling", "both", "none"}) {
    EXPECT_EQ(write_file(dir + "/edge", std::string(edge) + "\n"), 0);
    EXPECT_EQ(board.edge(3), edge);
  }
  ASSERT_EQ(write_file(dir + "/edge", "falling\n"), 0);
  EXPECT_EQ(write_file(dir + "/direction", "out\n"), 0);
  EXPECT_EQ(board.edge(3), "falling");
}

TEST(BoardsimGpio, InputLevelSetBeforeExportIsReadAfterIt) {
  Board board;
  board.set_input(9, 1);  // the button held at start
  EXPECT_FALSE(board.exported(9));
  EXPECT_EQ(board.level(9), 1);
  prepare_input(board, 9, "both");
  EXPECT_EQ(read_file(board.path("sys/class/gpio/gpio9/value")), "1\n");
  board.set_input(9, 0);
  EXPECT_EQ(read_file(board.path("sys/class/gpio/gpio9/value")), "0\n");
  EXPECT_EQ(board.history(9), (std::vector<LevelChange>{{false, 1}, {false, 0}}));
  EXPECT_THROW(board.set_input(9, 2), std::runtime_error);
  EXPECT_THROW(board.set_input(512, 1), std::out_of_range);
}

struct EdgeCase {
  const char *edge;
  int from, to;
  bool signalled;
};

// Names the case in test listings, instead of its bytes and their padding.
void PrintTo(const EdgeCase &c, std::ostream *os) {
  *os << c.edge << ' ' << c.from << "->" << c.to;
}

class BoardsimEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(BoardsimEdge, MatchingLevelChangeSignalsUntilTheFileIsRead) {
  const EdgeCase c = GetParam();
  Board board;
  board.set_input(4, c.from);
  prepare_input(board, 4, c.edge);
  Fd fd(open(board.path("sys/class/gpio/gpio4/value").c_str(), O_RDWR));
  ASSERT_GE(fd.get(), 0);
  // A freshly opened value file is signalled until its first read.
  EXPECT_TRUE(exceptional(fd.get()));
  EXPECT_EQ(read_value(fd.get()), std::to_string(c.from) + "\n");
  EXPECT_FALSE(exceptional(fd.get()));

  board.set_input(4, c.to);
  EXPECT_EQ(exceptional(fd.get()), c.signalled);
  // Still signalled: only a read re-arms.
  EXPECT_EQ(exceptional(fd.get()), c.signalled);
  EXPECT_EQ(read_value(fd.get()), std::to_string(c.to) + "\n");
  EXPECT_FALSE(exceptional(fd.get()));

  // Setting the level it already has is no edge.
  board.set_input(4, c.to);
  EXPECT_FALSE(exceptional(fd.get()));
}

INSTANTIATE_TEST_SUITE_P(
    Edges, BoardsimEdge,
    testing::Values(EdgeCase{"rising", 0, 1, true}, EdgeCase{"rising", 1, 0, false},
                    EdgeCase{"falling", 1, 0, true}, EdgeCase{"falling", 0, 1, false},
                    EdgeCase{"both", 0, 1, true}, EdgeCase{"both", 1, 0, true},
                    EdgeCase{"none", 0, 1, false}, EdgeCase{"none", 1, 0, false}),
    [](const testing::TestParamInfo<EdgeCase> &param) {
      return std::string(param.param.edge) + (param.param.to ? "_up" : "_down");
    });

TEST(BoardsimGpio, EachOpenFileIsReArmedByItsOwnRead) {
  Board board;
  prepare_input(board, 6, "both");
  const std::string value = board.path("sys/class/gpio/gpio6/value");
  Fd a(open(value.c_str(), O_RDWR)), b(open(value.c_str(), O_RDONLY));
  ASSERT_GE(a.get(), 0);
  ASSERT_GE(b.get(), 0);
  read_value(a.get());
  read_value(b.get());
  board.set_input(6, 1);
  EXPECT_EQ(read_value(a.get()), "1\n");
  EXPECT_FALSE(exceptional(a.get()));
  EXPECT_TRUE(exceptional(b.get()));
  // Several edges before a read count as one signal.
  board.set_input(6, 0);
  board.set_input(6, 1);
  EXPECT_TRUE(exceptional(a.get()));
  EXPECT_EQ(read_value(a.get()), "1\n");
  EXPECT_FALSE(exceptional(a.get()));
  // poll() reports the condition as POLLPRI|POLLERR.
  pollfd p{b.get(), POLLPRI, 0};
  ASSERT_EQ(poll(&p, 1, 0), 1);
  EXPECT_EQ(p.revents & (POLLPRI | POLLERR), POLLPRI | POLLERR);
}

TEST(BoardsimGpio, BlockedSelectWakesOnEdge) {
  Board board;
  prepare_input(board, 12, "both");
  Fd fd(open(board.path("sys/class/gpio/gpio12/value").c_str(), O_RDWR));
  ASSERT_GE(fd.get(), 0);
  read_value(fd.get());
  std::promise<pid_t> tid;
  auto woke = std::async(std::launch::async, [&] {
    tid.set_value(gettid_());
    return exceptional(fd.get(), 2 * kDone);
  });
  wait_blocked(tid.get_future().get(), "poll");
  board.set_input(12, 1);
  ASSERT_EQ(woke.wait_for(kDone), std::future_status::ready);
  EXPECT_TRUE(woke.get());
  EXPECT_EQ(read_value(fd.get()), "1\n");
}

TEST(BoardsimGpio, UnexportedLineFailsItsOpenFiles) {
  Board board;
  prepare_input(board, 8, "both");
  Fd fd(open(board.path("sys/class/gpio/gpio8/value").c_str(), O_RDWR));
  ASSERT_GE(fd.get(), 0);
  read_value(fd.get());
  ASSERT_EQ(write_file(board.path("sys/class/gpio/unexport"), "8\n"), 0);
  char c;
  EXPECT_EQ(pread(fd.get(), &c, 1, 0), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_TRUE(exceptional(fd.get()));
}

// --- input event device ---

input_event read_event(int fd) {
  input_event ev{};
  EXPECT_EQ(read(fd, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
  return ev;
}

// What the kernel's evdev does, as the board image's acceptance records it:
// a read takes as many whole records as fit, a buffer smaller than one
// record is refused at once even with nothing queued, a write injects its
// whole records, and every open file gets every record.
TEST(BoardsimInput, ReadsAndWritesWholeRecordsAsEvdevDoes) {
  Board board;
  Fd fd(open(board.path("dev/input/event1").c_str(), O_RDWR));
  ASSERT_GE(fd.get(), 0);
  Fd other(open(board.path("dev/input/event1").c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_GE(other.get(), 0);
  input_event buf[4] = {};
  EXPECT_EQ(read(fd.get(), buf, sizeof(input_event) - 1), -1);
  EXPECT_EQ(errno, EINVAL);

  for (int value : {1, 0, 2})
    board.queue_event(EV_KEY, KEY_POWER, value);
  // Two and a half records' room: two whole ones.
  EXPECT_EQ(read(fd.get(), buf, 2 * sizeof(input_event) + 8),
            static_cast<ssize_t>(2 * sizeof(input_event)));
  EXPECT_EQ(buf[0].value, 1);
  EXPECT_EQ(buf[1].value, 0);
  EXPECT_EQ(read(fd.get(), buf, sizeof buf), static_cast<ssize_t>(sizeof(input_event)));
  EXPECT_EQ(buf[0].value, 2);
  // The other reader still has all three, until it reads them.
  EXPECT_EQ(board.queued_events(), 3u);
  EXPECT_EQ(read(other.get(), buf, sizeof buf), static_cast<ssize_t>(3 * sizeof(input_event)));
  EXPECT_EQ(buf[2].value, 2);
  EXPECT_EQ(board.queued_events(), 0u);

  input_event injected[2] = {};
  injected[0].type = EV_KEY;
  injected[0].code = KEY_POWER;
  injected[0].value = 1;
  injected[1].type = EV_SYN;
  EXPECT_EQ(write(fd.get(), injected, sizeof(input_event) - 1), -1);
  EXPECT_EQ(errno, EINVAL);
  // A partial record after the whole ones is dropped.
  EXPECT_EQ(write(fd.get(), injected, sizeof injected + 4 - sizeof(input_event)),
            static_cast<ssize_t>(sizeof(input_event)));
  EXPECT_EQ(write(fd.get(), &injected[1], sizeof(input_event)),
            static_cast<ssize_t>(sizeof(input_event)));
  EXPECT_EQ(board.queued_events(), 2u);
  EXPECT_EQ(read(fd.get(), buf, sizeof buf), static_cast<ssize_t>(2 * sizeof(input_event)));
  EXPECT_EQ(buf[0].code, KEY_POWER);
  EXPECT_EQ(buf[1].type, EV_SYN);
  EXPECT_EQ(read(other.get(), buf, sizeof buf), static_cast<ssize_t>(2 * sizeof(input_event)));

  board.fail_reads(ENODEV);
  EXPECT_EQ(write(fd.get(), injected, sizeof(input_event)), -1);
  EXPECT_EQ(errno, ENODEV);
}

TEST(BoardsimInput, DeliversQueuedRecordsInOrderAndWakesPoll) {
  Board board;
  board.queue_event(EV_KEY, KEY_POWER, 1);
  board.queue_event(EV_SYN, SYN_REPORT, 0);
  board.queue_event(EV_KEY, KEY_POWER, -1);
  EXPECT_EQ(board.queued_events(), 3u);

  Fd fd(open(board.path("dev/input/event1").c_str(), O_RDONLY));
  ASSERT_GE(fd.get(), 0);
  pollfd p{fd.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 0), 1);
  EXPECT_EQ(p.revents, POLLIN);
  for (const auto &[type, code, value] :
       {std::tuple{EV_KEY, KEY_POWER, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, KEY_POWER, -1}}) {
    const input_event ev = read_event(fd.get());
    EXPECT_EQ(ev.type, type);
    EXPECT_EQ(ev.code, code);
    EXPECT_EQ(ev.value, value);
    EXPECT_EQ(ev.input_event_sec, 0);
  }
  EXPECT_EQ(board.queued_events(), 0u);
  EXPECT_EQ(poll(&p, 1, 0), 0);

  std::promise<pid_t> tid;
  auto woke = std::async(std::launch::async, [&] {
    tid.set_value(gettid_());
    pollfd q{fd.get(), POLLIN, 0};
    return poll(&q, 1, 20000) == 1 && q.revents == POLLIN;
  });
  wait_blocked(tid.get_future().get(), "poll");
  board.queue_event(EV_KEY, KEY_POWER, 0);
  ASSERT_EQ(woke.wait_for(kDone), std::future_status::ready);
  EXPECT_TRUE(woke.get());
  EXPECT_EQ(read_event(fd.get()).value, 0);
}

TEST(BoardsimInput, BlockedReadWaitsForARecord) {
  Board board;
  Fd fd(open(board.path("dev/input/event1").c_str(), O_RDONLY));
  ASSERT_GE(fd.get(), 0);
  std::promise<pid_t> tid;
  auto got = std::async(std::launch::async, [&] {
    tid.set_value(gettid_());
    return read_event(fd.get());
  });
  wait_blocked(tid.get_future().get(), "wait_answer");
  // The blocked read leaves the rest of the filesystem working.
  EXPECT_EQ(board.queued_events(), 0u);
  board.queue_event(EV_KEY, KEY_POWER, 2);
  ASSERT_EQ(got.wait_for(kDone), std::future_status::ready);
  EXPECT_EQ(got.get().value, 2);
}

TEST(BoardsimInput, ReadErrorsAndShortRecords) {
  Board board;
  Fd fd(open(board.path("dev/input/event1").c_str(), O_RDONLY));
  ASSERT_GE(fd.get(), 0);
  char buf[64];
  {
    Fd nonblocking(open(board.path("dev/input/event1").c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_GE(nonblocking.get(), 0);
    EXPECT_EQ(read(nonblocking.get(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    // Also when the mode is set after the open.
    Fd later(open(board.path("dev/input/event1").c_str(), O_RDONLY));
    ASSERT_GE(later.get(), 0);
    ASSERT_EQ(fcntl(later.get(), F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(read(later.get(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
  }

  board.queue_event(EV_KEY, KEY_POWER, 1);
  EXPECT_EQ(read(fd.get(), buf, sizeof(input_event) - 1), -1);  // too small a buffer
  EXPECT_EQ(errno, EINVAL);
  board.short_read(8);
  EXPECT_EQ(read(fd.get(), buf, sizeof buf), 8);
  EXPECT_EQ(board.queued_events(), 0u);
  board.queue_event(EV_KEY, KEY_POWER, 0);
  EXPECT_EQ(read(fd.get(), buf, sizeof buf), static_cast<ssize_t>(sizeof(input_event)));

  // A removed device: a waiting poll wakes with POLLERR|POLLHUP, reads fail.
  board.queue_event(EV_KEY, KEY_POWER, 1);
  std::promise<pid_t> tid;
  auto woke = std::async(std::launch::async, [&] {
    tid.set_value(gettid_());
    pollfd p{fd.get(), POLLIN, 0};
    read_event(fd.get());
    return poll(&p, 1, 20000) == 1 ? p.revents : -1;
  });
  wait_blocked(tid.get_future().get(), "poll");
  board.fail_reads(ENODEV);
  ASSERT_EQ(woke.wait_for(kDone), std::future_status::ready);
  EXPECT_EQ(woke.get(), POLLERR | POLLHUP);
  EXPECT_EQ(read(fd.get(), buf, sizeof buf), -1);
  EXPECT_EQ(errno, ENODEV);
  board.fail_reads(0);
  board.queue_event(EV_KEY, KEY_POWER, 1);
  EXPECT_EQ(read(fd.get(), buf, sizeof buf), static_cast<ssize_t>(sizeof(input_event)));
}

// A device that goes away, as the kernel's evdev shows it: the open file
// is dead for good, the node is gone until a new device comes.
TEST(BoardsimInput, UnpluggedDeviceIsGoneAndItsFilesStayDead) {
  Board board;
  const std::string device = board.path("dev/input/event1");
  Fd fd(open(device.c_str(), O_RDWR));
  ASSERT_GE(fd.get(), 0);
  std::promise<pid_t> tid;
  auto woke = std::async(std::launch::async, [&] {
    tid.set_value(gettid_());
    pollfd p{fd.get(), POLLIN, 0};
    return poll(&p, 1, 20000) == 1 ? p.revents : -1;
  });
  wait_blocked(tid.get_future().get(), "poll");
  board.unplug_input();
  ASSERT_EQ(woke.wait_for(kDone), std::future_status::ready);
  EXPECT_EQ(woke.get(), POLLERR | POLLHUP);
  char buf[64];
  EXPECT_EQ(read(fd.get(), buf, sizeof buf), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(write(fd.get(), buf, sizeof(input_event)), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(open(device.c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(device));

  board.plug_input();
  Fd again(open(device.c_str(), O_RDONLY));
  ASSERT_GE(again.get(), 0);
  board.queue_event(EV_KEY, KEY_POWER, 2);
  EXPECT_EQ(read_event(again.get()).value, 2);
  EXPECT_EQ(read(fd.get(), buf, sizeof buf), -1);
  EXPECT_EQ(errno, ENODEV);
}

// evdev's answers to the queries of a device's name and keys, as the
// i386 kernel gives them (acceptance 21-evdev): the bytes given, a cut name
// without its NUL, the key bits in 96 bytes (the rest of the buffer, which
// the kernel leaves, FUSE hands back as zeros); every request recorded, so
// that a test sees what a program sends, and the others refused.
TEST(BoardsimInput, DevicesTellTheirNameAndKeys) {
  Board board;
  Fd fd(open(board.path("dev/input/event1").c_str(), O_RDONLY));
  ASSERT_GE(fd.get(), 0);
  EXPECT_EQ(board.input_requests(), std::vector<unsigned>{});
  auto name = [](int f, size_t size) {
    std::string text(size, '#');
    const int n = ioctl(f, EVIOCGNAME(size), text.data());
    return std::to_string(n) + " " + text;
  };
  auto has_keys = [](int f, const std::vector<int> &want) {
    unsigned char bits[128];
    std::memset(bits, 0xFF, sizeof bits);
    const int n = ioctl(f, EVIOCGBIT(EV_KEY, sizeof bits), bits);
    std::vector<int> keys;
    for (int code = 0; code < n * 8; ++code)
      if (bits[code / 8] & (1 << (code % 8)))
        keys.push_back(code);
    EXPECT_EQ(n, 96);
    return keys == want;
  };
  EXPECT_EQ(name(fd.get(), 20), std::string("17 Velmar power key") + std::string(4, '\0'));
  EXPECT_EQ(name(fd.get(), 6), "6 Velmar");
  EXPECT_TRUE(has_keys(fd.get(), {KEY_POWER}));
  int version = 0;
  EXPECT_EQ(ioctl(fd.get(), EVIOCGVERSION, &version), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(board.input_requests(), (std::vector<unsigned>{EVIOCGNAME(20), EVIOCGNAME(6),
                                                           EVIOCGBIT(EV_KEY, 128), EVIOCGVERSION}));

  // Another device beside it, whose records never come.
  board.set_input_device(1, "Explorer Mouse", {BTN_LEFT, BTN_RIGHT});
  board.set_input_device(12, "Power Button", {KEY_POWER, KEY_SLEEP});
  EXPECT_TRUE(has_keys(fd.get(), {BTN_LEFT, BTN_RIGHT}));
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(board.path("dev/input")))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"event1", "event12"}));
  Fd other(open(board.path("dev/input/event12").c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_GE(other.get(), 0);
  EXPECT_EQ(name(other.get(), 13), std::string("13 Power Button") + '\0');
  EXPECT_TRUE(has_keys(other.get(), {KEY_POWER, KEY_SLEEP}));
  board.queue_event(EV_KEY, KEY_POWER, 1);
  input_event ev;
  EXPECT_EQ(read(other.get(), &ev, sizeof ev), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(read_event(fd.get()).value, 1);
  EXPECT_FALSE(std::filesystem::exists(board.path("dev/input/event2")));

  // A device that went away answers nothing.
  board.unplug_input();
  char gone[20];
  EXPECT_EQ(ioctl(fd.get(), EVIOCGNAME(sizeof gone), gone), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(name(other.get(), 3), "3 Pow");
}

TEST(BoardsimInput, FailureEndsABlockedRead) {
  Board board;
  Fd fd(open(board.path("dev/input/event1").c_str(), O_RDONLY));
  ASSERT_GE(fd.get(), 0);
  std::promise<pid_t> tid;
  auto result = std::async(std::launch::async, [&] {
    tid.set_value(gettid_());
    char buf[64];
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    return n < 0 ? errno : 0;
  });
  wait_blocked(tid.get_future().get(), "wait_answer");
  board.fail_reads(ENODEV);
  ASSERT_EQ(result.wait_for(kDone), std::future_status::ready);
  EXPECT_EQ(result.get(), ENODEV);
}

// A program killed in a read must not hang until a record comes.
TEST(BoardsimInput, KilledReaderEndsAtOnce) {
  Board board;
  const std::string device = board.path("dev/input/event1");
  const pid_t pid = fork();
  if (pid == 0) {
    char buf[64];
    const int fd = open(device.c_str(), O_RDONLY);
    _exit(fd >= 0 && read(fd, buf, sizeof buf) >= 0 ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  wait_blocked(pid, "wait_answer");
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  pid_t done = 0;
  for (auto end = std::chrono::steady_clock::now() + kDone;
       done == 0 && std::chrono::steady_clock::now() < end;)
    if ((done = waitpid(pid, &status, WNOHANG)) == 0)
      std::this_thread::sleep_for(milliseconds(2));
  ASSERT_EQ(done, pid) << "reader still blocked after SIGKILL";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(board.queued_events(), 0u);
}

// --- i2c-dev ---

TEST(BoardsimI2c, SensorAnswersAt0x77AndOtherAddressesNack) {
  Board board;
  for (int bus : {0, 1}) {
    SCOPED_TRACE(bus);
    board.clear_i2c_log();
    Fd fd(open(board.path("dev/i2c-" + std::to_string(bus)).c_str(), O_RDWR));
    ASSERT_GE(fd.get(), 0);
    ASSERT_EQ(ioctl(fd.get(), I2C_SLAVE, 0x77), 0);
    const uint8_t reg = 0xD0;
    EXPECT_EQ(write(fd.get(), &reg, 1), 1);
    uint8_t id = 0;
    EXPECT_EQ(read(fd.get(), &id, 1), 1);
    EXPECT_EQ(id, 0x55);

    ASSERT_EQ(ioctl(fd.get(), I2C_SLAVE, 0x50), 0);
    EXPECT_EQ(write(fd.get(), &reg, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(read(fd.get(), &id, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(ioctl(fd.get(), I2C_SLAVE, 0x80), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ioctl(fd.get(), I2C_FUNCS, nullptr), -1);
    EXPECT_EQ(board.i2c_log(),
              (std::vector<std::string>{"addr 0x77", "write 0x77 d0", "read 0x77 1", "addr 0x50",
                                        "nack 0x50 write", "nack 0x50 read"}));
  }
}

TEST(BoardsimI2c, SensorSettingsReachItsRegisters) {
  Board board;
  Fd fd(open(board.path("dev/i2c-1").c_str(), O_RDWR));
  ASSERT_GE(fd.get(), 0);
  ASSERT_EQ(ioctl(fd.get(), I2C_SLAVE, 0x77), 0);
  auto read_regs = [&](uint8_t reg, size_t n) {
    std::vector<uint8_t> out(n);
    EXPECT_EQ(write(fd.get(), &reg, 1), 1);
    EXPECT_EQ(read(fd.get(), out.data(), n), static_cast<ssize_t>(n));
    return out;
  };
  board.set_sensor_chip_id(0x54);
  EXPECT_EQ(read_regs(0xD0, 1), std::vector<uint8_t>{0x54});

  board.set_sensor_calibration({-1, 2, 3, 65535, 5, 6, 7, 8, -32768, 10, 32767});
  const auto cal = read_regs(0xAA, 22);
  EXPECT_EQ(std::vector<uint8_t>(cal.begin(), cal.begin() + 8),
            (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x02, 0x00, 0x03, 0xFF, 0xFF}));
  EXPECT_EQ(std::vector<uint8_t>(cal.begin() + 16, cal.end()),
            (std::vector<uint8_t>{0x80, 0x00, 0x00, 0x0A, 0x7F, 0xFF}));

  board.set_sensor_raw(0x1234, 0x5ABCD);
  const uint8_t temperature[] = {0xF4, 0x2E};
  EXPECT_EQ(write(fd.get(), temperature, 2), 2);
  EXPECT_EQ(read_regs(0xF6, 2), (std::vector<uint8_t>{0x12, 0x34}));
  const uint8_t pressure_oss3[] = {0xF4, 0xF4};
  EXPECT_EQ(write(fd.get(), pressure_oss3, 2), 2);
  // 19 bits, aligned left by 8 - 3.
  EXPECT_EQ(read_regs(0xF6, 3), (std::vector<uint8_t>{0xB5, 0x79, 0xA0}));
  EXPECT_EQ(board.i2c_log().back(), "read 0x77 3");
  // A lower setting delivers the same reading with fewer bits: its top 16.
  const uint8_t pressure_oss0[] = {0xF4, 0x34};
  EXPECT_EQ(write(fd.get(), pressure_oss0, 2), 2);
  EXPECT_EQ(read_regs(0xF6, 3), (std::vector<uint8_t>{0xB5, 0x79, 0x00}));
  EXPECT_THROW(board.set_sensor_raw(0, 0x80000), std::runtime_error);
}

// As i2c-dev: I2C_SLAVE is refused where a kernel driver holds the address
// and leaves the file's address as it was (0x00 on a fresh one, the general
// call); I2C_SLAVE_FORCE takes it anyway. The log tells the requests apart.
TEST(BoardsimI2c, DriverHeldAddressIsBusyUnlessForced) {
  Board board;
  board.bind_i2c_driver(1, 0x77, "bmp280");
  Fd fd(open(board.path("dev/i2c-1").c_str(), O_RDWR));
  ASSERT_GE(fd.get(), 0);
  EXPECT_EQ(ioctl(fd.get(), I2C_SLAVE, 0x77), -1);
  EXPECT_EQ(errno, EBUSY);
  const uint8_t reg = 0xD0;
  EXPECT_EQ(write(fd.get(), &reg, 1), -1);
  EXPECT_EQ(ioctl(fd.get(), I2C_SLAVE_FORCE, 0x77), 0);
  EXPECT_EQ(write(fd.get(), &reg, 1), 1);
  // The other bus has no driver at that address.
  Fd other(open(board.path("dev/i2c-0").c_str(), O_RDWR));
  EXPECT_EQ(ioctl(other.get(), I2C_SLAVE, 0x77), 0);
  board.bind_i2c_driver(1, 0x77, "");
  EXPECT_EQ(ioctl(fd.get(), I2C_SLAVE, 0x77), 0);
  EXPECT_EQ(board.i2c_log(), (std::vector<std::string>{"busy 0x77", "nack 0x00 write", "force 0x77",
                                                       "write 0x77 d0", "addr 0x77", "addr 0x77"}));
}

// What gy65-read reads of sysfs: each adapter's name, and a link to the
// driver that holds an address, named as the kernel names the client.
TEST(BoardsimI2c, SysfsNamesAdaptersAndDrivers) {
  Board board;
  EXPECT_EQ(process::read_file(board.path("sys/class/i2c-dev/i2c-0/name")),
            "SMBus I801 adapter at efa0\n");
  EXPECT_EQ(process::read_file(board.path("sys/class/i2c-dev/i2c-1/name")),
            "CP2112 SMBus Bridge on hidraw0\n");
  board.set_i2c_name(1, "CP2112 SMBus Bridge on hidraw3");
  EXPECT_EQ(process::read_file(board.path("sys/class/i2c-dev/i2c-1/name")),
            "CP2112 SMBus Bridge on hidraw3\n");
  std::vector<std::string> adapters;
  for (const auto &e : std::filesystem::directory_iterator(board.path("sys/class/i2c-dev")))
    adapters.push_back(e.path().filename().string());
  std::sort(adapters.begin(), adapters.end());
  EXPECT_EQ(adapters, (std::vector<std::string>{"i2c-0", "i2c-1"}));

  const std::string link = board.path("sys/bus/i2c/devices/1-0077/driver");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  board.bind_i2c_driver(1, 0x77, "bmp280");
  EXPECT_EQ(std::filesystem::read_symlink(link), "../../../../bus/i2c/drivers/bmp280");
  EXPECT_FALSE(std::filesystem::exists(
      std::filesystem::symlink_status(board.path("sys/bus/i2c/devices/0-0077"))));
}

TEST(BoardsimI2c, DeniedBusRefusesToOpen) {
  Board board;
  board.deny_i2c(1, true);
  EXPECT_EQ(open(board.path("dev/i2c-1").c_str(), O_RDWR | O_CLOEXEC), -1);
  EXPECT_EQ(errno, EACCES);
  Fd other(open(board.path("dev/i2c-0").c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_GE(other.get(), 0);
  board.deny_i2c(1, false);
  Fd fd(open(board.path("dev/i2c-1").c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_GE(fd.get(), 0);
  // Readable, not writable: as a device file of mode 0440 would be.
  board.deny_i2c_write(1);
  for (int flags : {O_RDWR, O_WRONLY}) {
    EXPECT_EQ(open(board.path("dev/i2c-1").c_str(), flags | O_CLOEXEC), -1) << flags;
    EXPECT_EQ(errno, EACCES);
  }
  Fd reading(open(board.path("dev/i2c-1").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_GE(reading.get(), 0);
}

// As the kernel: the adapters are in sysfs whether or not i2c-dev is
// loaded; their device files and class/i2c-dev come with it.
TEST(BoardsimI2c, AdaptersWithoutI2cDev) {
  Board board;
  auto names = [&](const std::string &dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(board.path(dir), ec))
      found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> buses{"i2c-0", "i2c-1"};
  EXPECT_EQ(names("sys/class/i2c-adapter"), buses);
  EXPECT_EQ(process::read_file(board.path("sys/class/i2c-adapter/i2c-1/name")),
            "CP2112 SMBus Bridge on hidraw0\n");
  board.load_i2c_dev(false);
  EXPECT_EQ(names("sys/class/i2c-adapter"), buses);
  EXPECT_EQ(names("sys/class/i2c-dev"), std::vector<std::string>{});
  EXPECT_EQ(names("dev"), std::vector<std::string>{"input"});
  EXPECT_EQ(open(board.path("dev/i2c-1").c_str(), O_RDWR | O_CLOEXEC), -1);
  EXPECT_EQ(errno, ENOENT);
  board.load_i2c_dev(true);
  EXPECT_EQ(names("dev"), (std::vector<std::string>{"i2c-0", "i2c-1", "input"}));
}

// --- owners and modes ---

// As on the board's sysfs and /dev: chmod and chown change a file's owner,
// group and mode (whom the kernel lets in: play_test.sh); a GPIO line's
// files are made anew, with their own modes, at each export.
TEST(BoardsimAccess, ChmodAndChownHoldUntilSysfsMakesTheFileAnew) {
  Board board;
  const std::string bus = board.path("dev/i2c-1");
  struct stat st {};
  ASSERT_EQ(stat(bus.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  ASSERT_EQ(chmod(bus.c_str(), 0640), 0) << std::strerror(errno);
  ASSERT_EQ(chown(bus.c_str(), static_cast<uid_t>(-1), getgid()), 0) << std::strerror(errno);
  ASSERT_EQ(stat(bus.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFREG | 0640));
  EXPECT_EQ(st.st_gid, getgid());
  EXPECT_EQ(st.st_uid, getuid());

  const std::string value = board.path("sys/class/gpio/gpio5/value");
  ASSERT_EQ(write_file(board.path("sys/class/gpio/export"), "5\n"), 0);
  ASSERT_EQ(chmod(value.c_str(), 0600), 0) << std::strerror(errno);
  ASSERT_EQ(stat(value.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(write_file(board.path("sys/class/gpio/unexport"), "5\n"), 0);
  ASSERT_EQ(write_file(board.path("sys/class/gpio/export"), "5\n"), 0);
  ASSERT_EQ(stat(value.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// --- the fixture itself ---

TEST(BoardsimFixture, BoardsAreIndependentAndLeaveNothingBehind) {
  std::string dir;
  {
    Board a, b;
    dir = a.dir();
    EXPECT_NE(a.dir(), b.dir());
    a.set_input(1, 1);
    ASSERT_EQ(write_file(a.path("sys/class/gpio/export"), "1\n"), 0);
    EXPECT_TRUE(a.exported(1));
    EXPECT_FALSE(b.exported(1));
    EXPECT_EQ(b.level(1), 0);
    // A file that a test left in the directory goes with it.
    EXPECT_EQ(write_file(dir + "/left-over", "x"), 0);
  }
  struct stat st {};
  EXPECT_EQ(stat(dir.c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(BoardsimFixture, MakesItsDirectoryBelowTmpdirAndThrowsWhenItCannot) {
  const char *old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  char base[] = "/tmp/boardsim-tmpdir.XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  setenv("TMPDIR", base, 1);
  {
    Board board;
    EXPECT_EQ(board.dir().rfind(std::string(base) + "/boardsim.", 0), 0u) << board.dir();
    EXPECT_EQ(board.queued_events(), 0u);
  }
  setenv("TMPDIR", (std::string(base) + "/missing").c_str(), 1);
  EXPECT_THROW(Board(), std::runtime_error);
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(rmdir(base), 0);  // nothing left inside
}

TEST(BoardsimFixture, UnmountsWhileAFileIsStillOpen) {
  std::string dir;
  int fd = -1;
  {
    Board board;
    dir = board.dir();
    fd = open(board.path("dev/input/event1").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
  }
  struct stat st {};
  EXPECT_EQ(stat(dir.c_str(), &st), -1);
  char buf[64];
  EXPECT_EQ(read(fd, buf, sizeof buf), -1);
  close(fd);
}

TEST(BoardsimFixture, CleansUpAfterBoardsimDied) {
  std::string dir;
  {
    Board board;
    dir = board.dir();
    // The fixture's only child, started from this thread.
    const std::string children =
        read_file("/proc/self/task/" + std::to_string(gettid_()) + "/children");
    const pid_t pid = static_cast<pid_t>(std::stol(children));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    struct stat st {};
    for (int i = 0; i < 5000 && stat(board.path("sim").c_str(), &st) == 0; ++i)
      std::this_thread::sleep_for(milliseconds(2));
    EXPECT_EQ(stat(board.path("sim").c_str(), &st), -1);
  }
  struct stat st {};
  EXPECT_EQ(stat(dir.c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A test process that dies without unwinding never runs the destructor.
TEST(BoardsimFixture, UnmountsByItselfWhenTheTestProcessDies) {
  // Asked here: the child's skip would not reach this test.
  testsupport::tools::need(testsupport::tools::Need::fuse);
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    try {
      Board board;
      const ssize_t n = write(report[1], board.dir().data(), board.dir().size());
      _exit(n > 0 ? 0 : 1);
    } catch (...) {
      _exit(1);
    }
  }
  ASSERT_GT(pid, 0);
  close(report[1]);
  std::string dir;
  char buf[256];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;)
    dir.append(buf, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_FALSE(dir.empty());

  const std::string mountpoint = dir + "/board";
  struct stat below {
  }, above{};
  const auto end = std::chrono::steady_clock::now() + kDone;
  while (stat(mountpoint.c_str(), &below) != 0 || stat(dir.c_str(), &above) != 0 ||
         below.st_dev != above.st_dev) {
    if (std::chrono::steady_clock::now() > end)
      break;
    std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_EQ(below.st_dev, above.st_dev) << mountpoint << " still mounted";
  // Only the empty directories are left, for the one who made them.
  EXPECT_EQ(rmdir(mountpoint.c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(rmdir(dir.c_str()), 0) << std::strerror(errno);
}

TEST(BoardsimFixture, EndsWhileAReadIsBlocked) {
  int fd = -1;
  std::future<int> result;
  {
    Board board;
    fd = open(board.path("dev/input/event1").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::promise<pid_t> tid;
    result = std::async(std::launch::async, [&tid, fd] {
      tid.set_value(gettid_());
      char buf[64];
      return read(fd, buf, sizeof buf) < 0 ? errno : 0;
    });
    wait_blocked(tid.get_future().get(), "wait_answer");
  }
  ASSERT_EQ(result.wait_for(kDone), std::future_status::ready);
  EXPECT_NE(result.get(), 0);
  close(fd);
}

// As ctest ends a test that overran its time: SIGKILL to its whole process
// group, boardsim included, so that nobody unmounts. The mount was made in
// the test process's own namespace and went with it.
TEST(BoardsimFixture, AKilledTestLeavesNoMount) {
  tools::need(tools::Need::fuse);
  tools::need(tools::Need::mount_namespace);
  process::Process probe({KILL_PROBE_PATH});
  ASSERT_TRUE(probe.wait_out("\n")) << probe.err();
  const std::string dir = probe.out().substr(0, probe.out().find('\n'));
  const std::string mountpoint = dir + "/board";
  const std::string entry = " " + mountpoint + " ";
  // Seen by the probe alone: its namespace is not ours.
  EXPECT_NE(read_file("/proc/" + std::to_string(probe.pid()) + "/mountinfo").find(entry),
            std::string::npos);
  EXPECT_EQ(read_file("/proc/self/mountinfo").find(entry), std::string::npos);

  ASSERT_EQ(kill(-probe.pid(), SIGKILL), 0);
  ASSERT_TRUE(probe.wait_exit());
  EXPECT_EQ(probe.term_signal(), SIGKILL);
  // boardsim goes too; only then may its mount be gone.
  EXPECT_TRUE(process::wait_until([&] { return kill(-probe.pid(), 0) != 0; }, kDone));
  EXPECT_EQ(read_file("/proc/self/mountinfo").find(entry), std::string::npos);
  // A plain directory: no cut-off mount ("Transport endpoint is not connected").
  struct stat st {};
  EXPECT_EQ(stat(mountpoint.c_str(), &st), 0) << std::strerror(errno);
  // Whatever went wrong, this machine keeps no mount of the test.
  umount2(mountpoint.c_str(), MNT_DETACH);
  EXPECT_EQ(rmdir(mountpoint.c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(rmdir(dir.c_str()), 0) << std::strerror(errno);
}

}  // namespace
