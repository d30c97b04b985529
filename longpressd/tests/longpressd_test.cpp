// End-to-end tests of longpressd as installed: in a mount namespace it
// watches the simulated board's input event device at its own path and
// starts a stand-in setup tool that records each start. Most runs read a
// clock that the test sets (fake_clock.c, preloaded), so holds of any length
// take no time; one runs on the real clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <testsupport/boardsim.hpp>
#include <testsupport/process.hpp>
#include <testsupport/tools.hpp>

using namespace testsupport;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using process::read_file;
using process::read_lines;
using process::wait_until;
using std::chrono::milliseconds;

const std::string kNotice = "Velmar PWR button was pressed more than 2s, starting OOBE service..\n";
// What the stand-in tool prints when it starts, after the notice.
const std::string kToolSays = "setup-standin --enableOneTimeSetup\n";
const std::string kLongPress = kNotice + kToolSays;
// One start as the stand-in records it: one argument, the setup option.
const std::string kToolStart = "1:--enableOneTimeSetup\n";
const std::string kDeviceGone = "Reading of /dev/input/event1 events failed: No such device\n";

constexpr int32_t kRelease = 0, kPress = 1, kRepeat = 2;

std::string warning(const char *value) {
  return std::string("Warning: unhandled PWR button event value: ") + value + "\n";
}

std::string repeat(const std::string &text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i)
    all += text;
  return all;
}

process::Options run_in(const std::string &dir) {
  process::Options options;
  options.cwd = dir;
  return options;
}

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    install_tool();
    set_clock(1000ms);
  }

  fs::path at(const char *name) const { return fs::path(board.dir()) / name; }

  void install_tool() {
    fs::copy_file(LONGPRESSD_STANDIN, at("setup-standin"));
    fs::permissions(at("setup-standin"), fs::perms::owner_all);
  }

  // The watcher's view: the board and the setup tool at their paths.
  process::Options options() const {
    process::Options o = run_in(board.dir());
    o.mounts = board.mounts();
    o.mounts.push_back({"/usr/bin/configure_velmar", LONGPRESSD_TOOL});
    return o;
  }

  // The watcher on the clock the test sets, unless @real_clock. The clock
  // is preloaded by env, so that it reaches the watcher alone (it takes
  // itself out of the environment); sanitizers want their runtime first.
  void start(bool real_clock = false) {
    std::vector<std::string> argv{LONGPRESSD_PATH};
    if (!real_clock)
      argv.insert(argv.begin(), {"/usr/bin/env", "LD_PRELOAD=" LONGPRESSD_FAKE_CLOCK,
                                 "ASAN_OPTIONS=verify_asan_link_order=0"});
    watcher.emplace(argv, options());
  }

  // The fake clock's next readings: @monotonic, and the wall clock, which
  // runs at a far-off epoch offset unless a test steps it.
  void set_clock(milliseconds monotonic) {
    monotonic_ = monotonic;
    std::ofstream(at("fake-clock.new"))
        << std::chrono::nanoseconds(monotonic_).count() << ' '
        << std::chrono::nanoseconds(monotonic_ + wall_offset_).count() << '\n';
    fs::rename(at("fake-clock.new"), at("fake-clock"));
  }
  void step_wall_clock(milliseconds by) {
    wall_offset_ += by;
    set_clock(monotonic_);
  }

  std::vector<std::string> clock_reads() const { return read_lines(at("clock-reads")); }
  int tool_starts() const { return static_cast<int>(read_lines(at("setup-starts")).size()); }

  // Queues a power key record with @value, to be read when the monotonic
  // clock shows @when, and waits until the watcher has taken its reading.
  bool key(milliseconds when, int32_t value) {
    set_clock(when);
    board.queue_event(EV_KEY, KEY_POWER, value);
    ++accepted_;
    return wait_until([&] { return clock_reads().size() >= accepted_; });
  }

  // Ends the watcher as a removed device does, and returns its standard
  // output: fully buffered in a pipe, so complete only now.
  std::string finish(const std::string &err = kDeviceGone) {
    board.unplug_input();
    EXPECT_TRUE(watcher->wait_exit(20s));
    EXPECT_EQ(watcher->exit_status(), 1);
    EXPECT_EQ(watcher->err(), err);
    return watcher->out();
  }

  boardsim::Board board;
  std::optional<process::Process> watcher;
  size_t accepted_ = 0;

 private:
  milliseconds monotonic_{};
  milliseconds wall_offset_ = 1'700'000'000'000ms;
};

// --- holds, timed in whole seconds of the monotonic clock ---

struct Record {
  milliseconds when;  // monotonic clock reading taken for it
  int32_t value;
};

struct HoldCase {
  const char *name;
  std::vector<Record> records;
  std::string out;  // standard output up to the end
};

void PrintTo(const HoldCase &c, std::ostream *os) {
  *os << c.name;
}

class Holds : public Watcher, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(Holds, StartTheToolAfterHoldsOfTwoWholeSeconds) {
  start();
  for (const Record &r : GetParam().records)
    ASSERT_TRUE(key(r.when, r.value)) << "record at " << r.when.count() << " ms not read";
  std::string out = finish();

  EXPECT_EQ(out, GetParam().out);
  int expected_starts = 0;
  for (size_t pos = out.find(kNotice); pos != std::string::npos; pos = out.find(kNotice, pos + 1))
    ++expected_starts;
  EXPECT_EQ(read_file(at("setup-starts")), repeat(kToolStart, expected_starts));
  // One monotonic reading per record, none of the wall clock.
  EXPECT_EQ(clock_reads().size(), GetParam().records.size());
  for (const std::string &line : clock_reads())
    EXPECT_EQ(line.rfind("monotonic ", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Holds,
    ::testing::Values(
        HoldCase{"TwoWholeSecondsCount", {{10000ms, kPress}, {12000ms, kRelease}}, kLongPress},
        HoldCase{"OneWholeSecondDoesNot", {{10000ms, kPress}, {11000ms, kRelease}}, ""},
        HoldCase{"LatePressCountsAfter1_15s", {{10900ms, kPress}, {12050ms, kRelease}}, kLongPress},
        HoldCase{"EarlyPressMissesAfter1_99s", {{10000ms, kPress}, {11990ms, kRelease}}, ""},
        HoldCase{"LongHold", {{10000ms, kPress}, {75500ms, kRelease}}, kLongPress},
        // A press in the clock's first second is still a press.
        HoldCase{"PressInFirstSecondOfClock", {{300ms, kPress}, {2100ms, kRelease}}, kLongPress},
        HoldCase{"SecondPressRestartsHold",
                 {{10000ms, kPress}, {13000ms, kPress}, {14000ms, kRelease}},
                 ""},
        HoldCase{"AutoRepeatKeepsPressTime",
                 {{10000ms, kPress}, {10500ms, kRepeat}, {11500ms, kRepeat}, {12000ms, kRelease}},
                 kLongPress},
        HoldCase{"AutoRepeatStartsHoldWithoutPress",
                 {{10000ms, kRepeat}, {11000ms, kRepeat}, {12000ms, kRelease}},
                 kLongPress},
        HoldCase{"ReleaseEndsHoldBeforeAutoRepeat",
                 {{10000ms, kPress}, {10100ms, kRelease}, {13000ms, kRepeat}, {14000ms, kRelease}},
                 ""},
        HoldCase{"ReleasesWithoutPress", {{10000ms, kRelease}, {15000ms, kRelease}}, ""},
        HoldCase{"SecondReleaseStartsNothing",
                 {{10000ms, kPress}, {12000ms, kRelease}, {14500ms, kRelease}},
                 kLongPress},
        HoldCase{"TwoLongPresses",
                 {{10000ms, kPress}, {12000ms, kRelease}, {20000ms, kPress}, {23000ms, kRelease}},
                 kLongPress + kLongPress},
        // Unknown values warn; the warnings wait in the buffer for the
        // notice's flush, or for the exit.
        HoldCase{"ThreeKeepsHold",
                 {{10000ms, kPress}, {11000ms, 3}, {12000ms, kRelease}},
                 warning("3") + kLongPress},
        HoldCase{"MinusOneKeepsHold",
                 {{10000ms, kPress}, {11000ms, -1}, {12000ms, kRelease}},
                 warning("4294967295") + kLongPress},
        HoldCase{"ThreeRecordsNoPress", {{10000ms, 3}, {12000ms, kRelease}}, warning("3")},
        HoldCase{
            "MinusOneRecordsNoPress", {{10000ms, -1}, {12000ms, kRelease}}, warning("4294967295")},
        HoldCase{"WarningsAfterNoticeWaitForExit",
                 {{10000ms, kPress}, {12000ms, kRelease}, {13000ms, 7}},
                 kLongPress + warning("7")}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST_F(Watcher, DropsOtherTypesAndCodesUnreadAndUntimed) {
  start();
  ASSERT_TRUE(key(10000ms, kPress));
  // Each of these would end the hold at 11 s, or warn, were it taken for
  // the power key.
  set_clock(11000ms);
  board.queue_event(EV_SYN, SYN_REPORT, 0);
  board.queue_event(EV_KEY, KEY_ENTER, kRelease);
  board.queue_event(EV_KEY, KEY_POWER2, kRelease);
  board.queue_event(EV_KEY, KEY_SLEEP, 3);
  board.queue_event(EV_MSC, KEY_POWER, kRelease);
  board.queue_event(EV_SW, KEY_POWER, kRelease);
  ASSERT_TRUE(wait_until([&] { return board.queued_events() == 0; }));
  ASSERT_TRUE(key(12000ms, kRelease));

  EXPECT_EQ(finish(), kLongPress);
  EXPECT_EQ(clock_reads().size(), 2u);
  EXPECT_EQ(tool_starts(), 1);
}

TEST_F(Watcher, WallClockStepsChangeNothing) {
  start();
  // A long press across a step of two years back...
  ASSERT_TRUE(key(10000ms, kPress));
  step_wall_clock(-std::chrono::hours(2 * 24 * 365));
  ASSERT_TRUE(key(12500ms, kRelease));
  // ...then a warning, to show where the one start falls...
  ASSERT_TRUE(key(13000ms, 3));
  // ...and a tap across a step of a year forward.
  ASSERT_TRUE(key(20000ms, kPress));
  step_wall_clock(std::chrono::hours(24 * 365));
  ASSERT_TRUE(key(20400ms, kRelease));

  EXPECT_EQ(finish(), kLongPress + warning("3"));
  EXPECT_EQ(tool_starts(), 1);
}

// --- the setup tool ---

TEST_F(Watcher, ReadsRecordsQueuedWhileTheToolRunsAfterIt) {
  std::ofstream(at("setup-hold")).close();
  start();
  ASSERT_TRUE(key(10000ms, kPress));
  ASSERT_TRUE(key(12000ms, kRelease));
  ASSERT_TRUE(wait_until([&] { return tool_starts() == 1; }));
  // The notice is out while the tool still runs.
  EXPECT_TRUE(watcher->wait_out(kLongPress));

  // A long press in real time, but read only once the tool has ended.
  set_clock(13000ms);
  board.queue_event(EV_KEY, KEY_POWER, kPress);
  set_clock(16000ms);
  board.queue_event(EV_KEY, KEY_POWER, kRelease);
  EXPECT_EQ(board.queued_events(), 2u);
  set_clock(30000ms);
  std::ofstream(at("setup-go")).close();
  ASSERT_TRUE(wait_until([&] { return clock_reads().size() == 4; }));

  EXPECT_EQ(finish(), kLongPress);
  EXPECT_EQ(tool_starts(), 1);
  std::vector<std::string> reads = clock_reads();
  EXPECT_EQ(reads[2], "monotonic 30.000000000");
  EXPECT_EQ(reads[3], "monotonic 30.000000000");
}

TEST_F(Watcher, GoesOnWatchingAfterAFailingTool) {
  std::ofstream(at("setup-exit")) << "3\n";
  start();
  ASSERT_TRUE(key(10000ms, kPress));
  ASSERT_TRUE(key(12000ms, kRelease));
  ASSERT_TRUE(key(20000ms, kPress));
  ASSERT_TRUE(key(22000ms, kRelease));

  EXPECT_EQ(finish(), kLongPress + kLongPress);
  EXPECT_EQ(tool_starts(), 2);
}

TEST_F(Watcher, GoesOnWatchingWithoutTheTool) {
  fs::remove(at("setup-standin"));
  start();
  ASSERT_TRUE(key(10000ms, kPress));
  ASSERT_TRUE(key(12000ms, kRelease));
  ASSERT_TRUE(watcher->wait_out(kNotice));
  // The tool is back for the next long press.
  ASSERT_TRUE(watcher->wait_err("not found"));
  install_tool();
  ASSERT_TRUE(key(20000ms, kPress));
  ASSERT_TRUE(key(22000ms, kRelease));

  board.fail_reads(ENODEV);
  ASSERT_TRUE(watcher->wait_exit(20s));
  EXPECT_EQ(watcher->exit_status(), 1);
  EXPECT_EQ(watcher->out(), kNotice + kLongPress);
  // The shell's complaint, then the watcher's own failure.
  EXPECT_NE(watcher->err().find("./setup-standin: not found\n"), std::string::npos)
      << watcher->err();
  EXPECT_TRUE(watcher->err().ends_with(kDeviceGone)) << watcher->err();
  EXPECT_EQ(tool_starts(), 1);
}

// --- the device ---

// The watcher's open device file, once it has one. Its path is seen from
// outside the namespace: from a chroot it has a prefix. Until the watcher
// starts, nsrun holds the board's file in its place (O_PATH).
std::optional<process::OpenFile> device_file(int pid) {
  std::optional<process::OpenFile> device;
  wait_until([&] {
    for (const process::OpenFile &f : process::open_files(pid))
      if (f.path.ends_with("/dev/input/event1") && !(f.flags & O_PATH))
        device = f;
    return device.has_value();
  });
  return device;
}

// Read-only and blocking, with no other flag.
TEST_F(Watcher, OpensTheDeviceReadOnlyAndBlocking) {
  start();
  const std::optional<process::OpenFile> device = device_file(watcher->pid());
  ASSERT_TRUE(device);
  // The kernel adds O_LARGEFILE by itself for 64-bit processes.
  constexpr int kLargeFile = 0100000;
  EXPECT_EQ(device->flags & ~kLargeFile, O_RDONLY) << std::oct << device->flags;
}

// Between records the watcher sleeps in its wait with no time-out: for
// seconds it makes no system call and writes nothing.
TEST_F(Watcher, IdleWatcherMakesNoCall) {
  VELMAR_NEEDS_STRACE();
  start();
  ASSERT_TRUE(key(10000ms, 3));  // a warning waits in the output buffer
  const std::vector<std::string> calls = process::calls_within(VELMAR_STRACE, watcher->pid(), 3s);
  ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(calls);
  EXPECT_TRUE(calls[0].ends_with("<detached ...>")) << calls[0];
  EXPECT_EQ(watcher->out(), "");
  EXPECT_EQ(watcher->err(), "");
  EXPECT_EQ(finish(), warning("3"));
}

// The one control request that reaches the device is the query of its
// keys, once; an exclusive grab least of all: other readers of the power
// key must keep getting it.
TEST_F(Watcher, SendsTheDeviceOnlyTheQueryOfItsKeys) {
  VELMAR_NEEDS_STRACE();
  // On the real clock: strace itself must not read the test's.
  process::Options o = options();
  o.env = {"ASAN_OPTIONS=detect_leaks=0"};  // LeakSanitizer does not run under ptrace
  watcher.emplace(std::vector<std::string>{VELMAR_STRACE, "-qq", "-o", "ioctl.trace", "-e",
                                           "trace=ioctl", LONGPRESSD_PATH},
                  o);
  for (int32_t value : {kPress, kRepeat, kRelease, 3})
    board.queue_event(EV_KEY, KEY_POWER, value);
  board.queue_event(EV_SYN, SYN_REPORT, 0);
  ASSERT_TRUE(wait_until([&] { return board.queued_events() == 0; }));
  EXPECT_EQ(finish(), warning("3"));
  // The key bits in longs, 96 bytes on i386 and x86_64 alike.
  EXPECT_EQ(board.input_requests(), std::vector<unsigned>{EVIOCGBIT(EV_KEY, 96)});
  EXPECT_EQ(read_lines(at("ioctl.trace")).size(), 1u) << read_file(at("ioctl.trace"));
}

// When its device cannot send the power key, the watcher says so once, as
// a warning for the journal, with the device's name and the input device
// that has the key (the lowest-numbered, where several have it); and it
// watches on all the same.
struct KeyCase {
  const char *name;
  std::vector<std::pair<int, std::string>> others;  // number and name: devices with the key
  std::string where;                                 // what the warning says of them
};

void PrintTo(const KeyCase &c, std::ostream *os) {
  *os << c.name;
}

class NoPowerKey : public Watcher, public ::testing::WithParamInterface<KeyCase> {};

const std::string kMouse = "ImExPS/2 Generic Explorer Mouse";

TEST_P(NoPowerKey, SaidOnceAndWatchedAllTheSame) {
  board.set_input_device(1, kMouse, {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE});
  board.set_input_device(3, "Sleep Button", {KEY_SLEEP});
  for (const auto &[number, name] : GetParam().others)
    board.set_input_device(number, name, {KEY_A, KEY_POWER});
  const std::string said = "<4>/dev/input/event1 (\"" + kMouse +
                           "\") cannot send the power key (KEY_POWER), so no long press can "
                           "come there; " + GetParam().where + "\n";
  start();
  ASSERT_TRUE(watcher->wait_err(said));
  ASSERT_TRUE(key(10000ms, kPress));
  ASSERT_TRUE(key(12000ms, kRelease));
  EXPECT_EQ(finish(said + kDeviceGone), kLongPress);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoPowerKey,
    ::testing::Values(
        KeyCase{"NoDeviceHasIt", {}, "no input device has the key"},
        KeyCase{"AnotherHasIt",
                {{2, "QEMU Virtio Keyboard"}},
                "the key is on /dev/input/event2 (\"QEMU Virtio Keyboard\")"},
        KeyCase{"TheLowestNumberOfSeveral",
                {{12, "Keyboard 12"}, {0, "Power Button"}, {4, "Keyboard 4"}},
                "the key is on /dev/input/event0 (\"Power Button\")"},
        KeyCase{"NumbersNotNames", {{10, "Keyboard 10"}, {9, "Keyboard 9"}},
                "the key is on /dev/input/event9 (\"Keyboard 9\")"},
        // The kernel cuts a long name without its end: the watcher does not
        // read past it.
        KeyCase{"ALongNameCut", {{2, std::string(200, 'k')}},
                "the key is on /dev/input/event2 (\"" + std::string(127, 'k') + "\")"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Another reader of the device, here the test, gets the same records while
// the watcher runs.
TEST_F(Watcher, AnotherReaderGetsTheSameRecords) {
  start();
  ASSERT_TRUE(device_file(watcher->pid()));
  const int other = open(board.path("dev/input/event1").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(key(10000ms, kPress));
  ASSERT_TRUE(key(12000ms, kRelease));
  ASSERT_TRUE(wait_until([&] { return tool_starts() == 1; }));
  std::vector<int32_t> values;
  for (input_event ev; read(other, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);)
    values.push_back(ev.value);
  close(other);
  EXPECT_EQ(values, (std::vector<int32_t>{kPress, kRelease}));
  EXPECT_EQ(finish(), kLongPress);
}

// --- failures of the device and of the wait ---

TEST_F(Watcher, MissingDeviceEndsWith255) {
  // An empty /dev/input, whatever devices the machine has.
  process::Options o = run_in(board.dir());
  o.mounts = {{"/dev/input", ""}, {"/tmp", ""}};
  process::Result r = process::run({LONGPRESSD_PATH}, o);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Can't open /dev/input/event1 device: No such file or directory\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Watcher, RemovedDeviceEndsWith1AndFlushesWarnings) {
  start();
  ASSERT_TRUE(key(10000ms, kPress));
  ASSERT_TRUE(key(11000ms, 3));
  // Once the next record is timed, the warning has long been written: but
  // only into the buffer, which nothing but a long press or the exit flushes.
  ASSERT_TRUE(key(11500ms, kRepeat));
  EXPECT_EQ(watcher->out(), "");
  EXPECT_EQ(finish(kDeviceGone), warning("3"));
  EXPECT_EQ(tool_starts(), 0);
}

// The unit's cycle while the device is away: the watcher ends with 1, each
// restart finds no device node and ends with 255, and once a new device is
// there a restart watches it.
TEST_F(Watcher, RemovedDeviceEndsWith1AndRestartsFindNoneUntilANewOne) {
  start();
  // A record read shows that the device is open.
  ASSERT_TRUE(key(5000ms, kPress));
  EXPECT_EQ(finish(kDeviceGone), "");
  process::Result away = process::run({LONGPRESSD_PATH}, options());
  EXPECT_EQ(away.status, 255);
  EXPECT_EQ(away.err, "Can't open /dev/input/event1 device: No such file or directory\n");

  board.plug_input();
  start();
  ASSERT_TRUE(key(10000ms, kPress));
  ASSERT_TRUE(key(12000ms, kRelease));
  EXPECT_TRUE(wait_until([&] { return tool_starts() == 1; }));
  EXPECT_EQ(finish(kDeviceGone), kLongPress);
}

// Records are 16 bytes on the i386 board and 24 on an x86_64 host; the same
// tests run with either.
static_assert(sizeof(struct input_event) == (sizeof(long) == 4 ? 16u : 24u));

class ShortRead : public Watcher, public ::testing::WithParamInterface<size_t> {};

TEST_P(ShortRead, EndsWith1) {
  start();
  ASSERT_TRUE(key(10000ms, kPress));
  board.short_read(GetParam());
  set_clock(12000ms);
  board.queue_event(EV_KEY, KEY_POWER, kRelease);
  ASSERT_TRUE(watcher->wait_exit(20s));
  EXPECT_EQ(watcher->exit_status(), 1);
  // A short read sets no error number: whatever description follows is
  // that of an older one.
  const std::string &err = watcher->err();
  EXPECT_EQ(err.rfind("Wrong size of input_event struct: ", 0), 0u) << err;
  EXPECT_TRUE(err.ends_with("\n") && err.find('\n') == err.size() - 1) << err;
  EXPECT_EQ(watcher->out(), "");
  EXPECT_EQ(clock_reads().size(), 1u);
  EXPECT_EQ(tool_starts(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShortRead,
                         ::testing::Values(size_t{1}, size_t{8}, sizeof(struct input_event) - 1),
                         [](const auto &param_info) {
                           return "Bytes" + std::to_string(param_info.param);
                         });

TEST_F(Watcher, FailedWaitEndsWith1) {
  VELMAR_NEEDS_STRACE();
  // An interrupted poll, injected from outside: the watcher installs no
  // signal handlers, so a signal cannot interrupt it. LeakSanitizer does not
  // run under ptrace.
  process::Options o = options();
  o.env = {"ASAN_OPTIONS=detect_leaks=0"};
  const std::vector<std::string> strace = {
      VELMAR_STRACE, "-qq",
      "-o",          "/dev/null",
      "-e",          "trace=poll,ppoll",
      "-e",          "inject=poll,ppoll:error=EINTR:when=1",
  };
  std::vector<std::string> argv = strace;
  argv.push_back(LONGPRESSD_PATH);
  process::Result r = process::run(argv, o, 20s);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Failed to poll /dev/input/event1 device: Interrupted system call\n");
  EXPECT_EQ(r.out, "");
}

// --- the real clock ---

// Whole seconds of the monotonic clock that the watcher copy on the real
// clock reads too.
long long monotonic_seconds() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec);
}

// No fixed sleeps here: each record is followed by a synchronisation record,
// which the watcher reads only once it is done with the one before (its clock
// reading taken, a started tool ended). That brackets each reading between
// two readings of the test's own, whatever the load.
TEST_F(Watcher, RealClockTimesATapAndALongPress) {
  start(true);
  auto pass = [&](std::initializer_list<int32_t> values) {
    for (int32_t value : values)
      board.queue_event(EV_KEY, KEY_POWER, value);
    board.queue_event(EV_SYN, SYN_REPORT, 0);
    return wait_until([&] { return board.queued_events() == 0; });
  };

  // A tap's readings are surely less than 2 whole seconds apart when the
  // test saw at most one second boundary pass around them; a stalled machine
  // may stretch the tap beyond that, so then it is tried again.
  bool tapped = false;
  for (int tries = 0; tries < 5 && !tapped; ++tries) {
    const int before = tool_starts();
    const long long from = monotonic_seconds();
    ASSERT_TRUE(pass({kPress, kRelease}));
    tapped = monotonic_seconds() - from <= 1;
    if (tapped) {
      EXPECT_EQ(tool_starts(), before);
    }
  }
  if (!tapped)
    GTEST_SKIP() << "no tap ran within a second";

  // A hold whose release is queued once 2 whole seconds have passed since
  // the second in which the press was read at the latest.
  const int before = tool_starts();
  ASSERT_TRUE(pass({kPress}));
  const long long pressed_by = monotonic_seconds();
  ASSERT_TRUE(wait_until([&] { return monotonic_seconds() >= pressed_by + 2; }));
  ASSERT_TRUE(pass({kRelease}));
  EXPECT_EQ(tool_starts(), before + 1);

  EXPECT_EQ(finish(), repeat(kLongPress, tool_starts()));
  EXPECT_FALSE(fs::exists(at("clock-reads")));
}

}  // namespace
