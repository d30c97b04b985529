// End-to-end tests of pulsekeeper with the real libsystemd. The test copy runs
// in a temporary directory (its marker is "pulsekeeper.tmp" there) with
// NOTIFY_SOCKET naming a datagram socket of the test, which reads every
// notification together with the kernel's time stamp of its sending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <testsupport/notify.hpp>
#include <testsupport/process.hpp>
#include <testsupport/rows.hpp>
#include <testsupport/tools.hpp>

using namespace testsupport;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using notify::Datagram;
using process::ProcStat;
using process::read_file;
using process::wait_until;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::string_view kStartUpFailure =
    "<0>STATUS=Failed to start up: Invalid argument\nERRNO=22";
constexpr std::string_view kDisabled = "Systemd SW watchdog disabled, nothing to do\n";
constexpr std::string_view kReady = "READY=1\n";
constexpr std::string_view kPing = "WATCHDOG=1\n";
constexpr std::string_view kHang = "<0>TEMP file disappeared, falling in hang mode\n";

// Each of the texts above that begin with <0> also goes out as a valid
// STATUS= notification right after it, and on standard error at its true
// priority: err for a failure, crit for the hang; never emerg, which
// journald broadcasts to every terminal.
std::string status_of(std::string_view text) {
  return "STATUS=" + std::string(text) + "\n";
}
std::string failure_on_stderr(std::string_view text) {
  return "<3>" + std::string(text) + "\n";
}
std::string hang_on_stderr(std::string_view text) {
  return "<2>" + std::string(text) + "\n";
}
constexpr std::string_view kStartUpText = "Failed to start up: Invalid argument";
constexpr std::string_view kHangText = "TEMP file disappeared, falling in hang mode";

std::string stderr_line(const std::string &interval) {
  return "<4>Will ping every " + interval + "s \n";
}

// sleep() may end a hair before the kernel's stamps say a second has passed.
constexpr nanoseconds kSlack = 10ms;

void write_file(const fs::path &path, const std::string &content) {
  std::ofstream(path, std::ios::binary) << content;
}

bool present(const fs::path &path) {
  return fs::exists(fs::symlink_status(path));
}

struct Launch {
  std::string program = PULSEKEEPER_PATH;
  std::string cwd;                    // "": the temporary directory
  bool notify = true;                 // NOTIFY_SOCKET names the test's socket
  bool without_dac_override = false;  // root, too, is then held to mode bits
  std::string trace;                  // "": untraced; else strace's output file
};

// The calls that strace records, and the point where it ends the run with
// SIGTERM: the second pause, so that one whole pass is traced.
constexpr const char *kTracedCalls =
    "trace=/^(open|openat|write|pwrite64|pwritev2?|fsync|fdatasync|close|sendmsg|"
    "clock_nanosleep.*|nanosleep|access|faccessat.*)$";
constexpr const char *kEndAtSecondPause =
    "inject=clock_nanosleep,clock_nanosleep_time64:signal=TERM:when=2";

class Pulsekeeper : public ::testing::Test {
 protected:
  fs::path marker() const { return dir_.path() / "pulsekeeper.tmp"; }

  process::Options options(const Launch &launch) const {
    process::Options o;
    o.cwd = launch.cwd.empty() ? dir_.path().string() : launch.cwd;
    if (launch.notify)
      o.env.push_back("NOTIFY_SOCKET=" + socket_path_.string());
    else
      o.unset_env.push_back("NOTIFY_SOCKET");
    return o;
  }

  static std::vector<std::string> argv(const std::vector<std::string> &args, const Launch &launch) {
    std::vector<std::string> v;
    if (!launch.trace.empty()) {
      v = {VELMAR_STRACE, "-qq", "-o", launch.trace, "-e", kTracedCalls, "-e", kEndAtSecondPause};
      // Should strace die first, its tracee must not run on untraced.
      v.insert(v.end(), {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"});
    }
    if (launch.without_dac_override && geteuid() == 0)
      v.insert(v.end(), {"/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search",
                         "--bounding-set=-dac_override,-dac_read_search", "--"});
    v.push_back(launch.program);
    v.insert(v.end(), args.begin(), args.end());
    return v;
  }

  std::unique_ptr<process::Process> start(const std::vector<std::string> &args,
                                          const Launch &launch = {}) {
    return std::make_unique<process::Process>(argv(args, launch), options(launch));
  }

  process::Result run(const std::vector<std::string> &args, const Launch &launch = {}) {
    return process::run(argv(args, launch), options(launch));
  }

  // The next notification; a missing one fails the test and reads as "".
  Datagram next(milliseconds timeout = 10s) {
    std::optional<Datagram> datagram = notify_.receive(timeout);
    if (!datagram) {
      ADD_FAILURE() << "no notification within " << timeout.count() << " ms";
      return {"", nanoseconds::zero()};
    }
    return *datagram;
  }

  Datagram expect(std::string_view text, milliseconds timeout = 10s) {
    Datagram datagram = next(timeout);
    EXPECT_EQ(datagram.text, text);
    return datagram;
  }

  void expect_silence(milliseconds span) {
    std::optional<Datagram> datagram = notify_.receive(span);
    EXPECT_FALSE(datagram) << "unexpected notification " << testing::PrintToString(datagram->text);
  }

  // After the hang notification: alive, busy on a processor, and silent.
  void expect_hanging(process::Process &process) {
    std::optional<ProcStat> before = process::proc_stat(process.pid());
    expect_silence(1500ms);
    std::optional<ProcStat> after = process::proc_stat(process.pid());
    EXPECT_TRUE(process.running());
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->state, 'R');
    EXPECT_GT(after->cpu_ticks, before->cpu_ticks);
    EXPECT_EQ(process.out(), "");
    EXPECT_TRUE(process.err().ends_with(hang_on_stderr(kHangText))) << process.err();
  }

  // Removes the marker during a pause: the pings already on their way, then
  // the hang notification and the hang.
  void remove_marker_and_expect_hang(process::Process &process) {
    ASSERT_TRUE(fs::remove(marker()));
    Datagram datagram = next();
    for (int i = 0; i < 10 && datagram.text == kPing; ++i)
      datagram = next();
    EXPECT_EQ(datagram.text, kHang);
    expect(status_of(kHangText));
    expect_hanging(process);
  }

  process::TempDir dir_{"pulsekeeper"};
  fs::path socket_path_ = dir_.path() / "notify";
  notify::Socket notify_{socket_path_};
};

// Rows of arguments, named for the test list.
struct Row {
  const char *name;
  std::vector<std::string> args;
  std::string interval;  // in the standard error line
};

// Keeps the rows' bytes out of the test names that ctest lists.
void PrintTo(const Row &row, std::ostream *os) {
  *os << row.name;
}

class Refused : public Pulsekeeper, public testing::WithParamInterface<Row> {};

TEST_P(Refused, ReportsEinvalAndExits255WithoutMarker) {
  process::Result result = run(GetParam().args);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, failure_on_stderr(kStartUpText));
  EXPECT_EQ(result.out, "");
  expect(kStartUpFailure);
  expect(status_of(kStartUpText));
  expect_silence(0ms);
  EXPECT_FALSE(present(marker()));
}

INSTANTIATE_TEST_SUITE_P(Arguments, Refused,
                         testing::Values(Row{"NoArgument", {}, ""},
                                         Row{"TwoArguments", {"2", "2"}, ""},
                                         Row{"Negative", {"-4"}, ""},
                                         Row{"NegativeAfterBlanks", {"  -1"}, ""},
                                         Row{"NegativeBeyondRange", {"-99999999999"}, ""}),
                         rows::Named());

class Disabled : public Pulsekeeper, public testing::WithParamInterface<Row> {};

TEST_P(Disabled, WritesZeroIntervalReportsDisabledAndExits0) {
  process::Result result = run(GetParam().args);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, stderr_line("0"));
  EXPECT_EQ(result.out, "");
  expect(kDisabled);
  expect_silence(0ms);
  EXPECT_FALSE(present(marker()));
}

INSTANTIATE_TEST_SUITE_P(Arguments, Disabled,
                         testing::Values(Row{"Zero", {"0"}, "0"}, Row{"MinusZero", {"-0"}, "0"},
                                         Row{"Letters", {"abc"}, "0"}, Row{"Empty", {""}, "0"},
                                         Row{"Blanks", {"   "}, "0"},
                                         Row{"HexPrefix", {"0x10"}, "0"}),
                         rows::Named());

class Converted : public Pulsekeeper, public testing::WithParamInterface<Row> {};

TEST_P(Converted, WritesHalfPeriodThenReadiesAndPings) {
  auto process = start(GetParam().args);
  expect(kReady);
  expect(kPing);
  const std::string line = stderr_line(GetParam().interval);
  EXPECT_TRUE(process->wait_err(line));
  EXPECT_EQ(process->err(), line);
  EXPECT_EQ(process->out(), "");
  EXPECT_EQ(read_file(marker()), "A");
  EXPECT_TRUE(process->running());
}

INSTANTIATE_TEST_SUITE_P(Arguments, Converted,
                         testing::Values(Row{"Seven", {"7"}, "3"}, Row{"Twelve", {"12"}, "6"},
                                         Row{"LeadingZeroIsNotOctal", {"012"}, "6"},
                                         Row{"PlusSign", {"+12"}, "6"},
                                         Row{"LeadingBlanks", {"  12"}, "6"},
                                         Row{"LeadingTabAndNewline", {"\t\n12"}, "6"},
                                         Row{"TrailingLetters", {"12abc"}, "6"},
                                         Row{"One", {"1"}, "0"},
                                         Row{"Largest", {"2147483647"}, "1073741823"},
                                         Row{"JustBeyondRange", {"2147483648"}, "1073741823"},
                                         Row{"FarBeyondRange", {"99999999999"}, "1073741823"}),
                         rows::Named());

// A pause of 3 s, so that the upper bounds, which a loaded machine could
// stretch, keep seconds of margin: a ping at once comes well within one
// pause, and one pause of the interval well within a whole period.
TEST_F(Pulsekeeper, PingsAtOnceAfterReadinessThenOncePerInterval) {
  auto process = start({"6"});
  Datagram ready = expect(kReady);
  Datagram ping = expect(kPing);
  EXPECT_LT(ping.stamp - ready.stamp, 3s - kSlack);
  for (int i = 0; i < 2; ++i) {
    Datagram following = expect(kPing);
    EXPECT_GE(following.stamp - ping.stamp, 3s - kSlack);
    EXPECT_LT(following.stamp - ping.stamp, 6s);
    ping = following;
  }
  // No handler: a stop signal ends it, and the marker stays.
  process->kill(SIGTERM);
  ASSERT_TRUE(process->wait_exit());
  EXPECT_EQ(process->term_signal(), SIGTERM);
  EXPECT_EQ(read_file(marker()), "A");
}

// The program as installed, with its own marker path, in a mount namespace
// whose /tmp is the test's directory: the marker is made there, and its
// removal hangs the service.
TEST_F(Pulsekeeper, InstalledProgramKeepsItsMarkerInTmp) {
  process::Options o;
  o.cwd = "/";
  o.mounts = {{"/tmp", dir_.path().string()}};
  o.env = {"NOTIFY_SOCKET=/tmp/" + socket_path_.filename().string()};
  process::Process service({PULSEKEEPER_INSTALLED, "2"}, o);
  expect(kReady);
  EXPECT_EQ(read_file(marker()), "A");
  expect(kPing);
  remove_marker_and_expect_hang(service);
}

TEST_F(Pulsekeeper, PeriodOnePingsWithoutPauseUntilRemoval) {
  auto process = start({"1"});
  expect(kReady);
  Datagram first = expect(kPing);
  Datagram last = first;
  for (int i = 0; i < 30; ++i)
    last = expect(kPing);
  // Thirty pauses of even one second would take half a minute.
  EXPECT_LT(last.stamp - first.stamp, 15s);

  fs::remove(marker());
  Datagram datagram = next();
  for (int i = 0; i < 1000 && datagram.text == kPing; ++i)
    datagram = next();
  EXPECT_EQ(datagram.text, kHang);
  expect(status_of(kHangText));
  expect_hanging(*process);
}

TEST_F(Pulsekeeper, RemovalDuringPauseIsNoticedWhenThePauseEnds) {
  auto process = start({"6"});
  Datagram ready = expect(kReady);
  Datagram ping = expect(kPing);
  EXPECT_LT(ping.stamp - ready.stamp, 3s - kSlack);

  const nanoseconds removed = notify::now();
  ASSERT_TRUE(fs::remove(marker()));
  // On a slow machine pings sent before the removal may still be queued.
  Datagram datagram = next();
  for (int i = 0; i < 10 && datagram.text == kPing; ++i) {
    EXPECT_LT(datagram.stamp, removed);
    ping = datagram;
    datagram = next();
  }
  EXPECT_EQ(datagram.text, kHang);
  expect(status_of(kHangText));
  EXPECT_GT(datagram.stamp, removed);
  EXPECT_GE(datagram.stamp - ping.stamp, 3s - kSlack);
  expect_hanging(*process);
  EXPECT_FALSE(present(marker()));
}

TEST_F(Pulsekeeper, RemovalAndRecreationWithinOnePauseGoUnnoticed) {
  auto process = start({"6"});
  expect(kReady);
  Datagram first = expect(kPing);
  ASSERT_TRUE(fs::remove(marker()));
  write_file(marker(), "B");

  Datagram second = expect(kPing);
  EXPECT_GE(second.stamp - first.stamp, 3s - kSlack);
  EXPECT_EQ(read_file(marker()), "B");

  remove_marker_and_expect_hang(*process);
}

TEST_F(Pulsekeeper, NewMarkerHoldsOneByteWithMode0644) {
  const mode_t old_umask = umask(0);
  auto process = start({"4"});
  umask(old_umask);
  expect(kReady);
  struct stat st {};
  ASSERT_EQ(lstat(marker().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(read_file(marker()), "A");
}

TEST_F(Pulsekeeper, OldMarkerKeepsAllButItsFirstByte) {
  write_file(marker(), "hello, world\nsecond line\n");
  fs::permissions(marker(), fs::perms::owner_read | fs::perms::owner_write);
  auto process = start({"4"});
  expect(kReady);
  expect(kPing);
  EXPECT_EQ(read_file(marker()), "Aello, world\nsecond line\n");
  EXPECT_EQ(fs::status(marker()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// strace's lines from the marker's open on, without its signal and exit
// lines, and with the blanks that it pads the results with squeezed.
std::vector<std::string> traced_calls(const fs::path &trace) {
  std::istringstream in(read_file(trace));
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) {
    if (calls.empty() && line.find("\"pulsekeeper.tmp\", O_") == std::string::npos)
      continue;
    if (line.starts_with("---") || line.starts_with("+++"))
      continue;
    calls.push_back(std::regex_replace(line, std::regex(" +="), " ="));
  }
  return calls;
}

std::string sent(const std::string &text) {
  return R"(sendmsg\(.*")" + text + R"(\\n".*\) = \d+)";
}

std::string pause_of(const std::string &seconds, const std::string &result) {
  return R"(clock_nanosleep(_time64)?\(CLOCK_REALTIME, 0, \{tv_sec=)" + seconds +
         R"(, tv_nsec=0\}, .*\) = )" + result;
}

// What the datagrams' timing cannot show: the open's flags and mode, the
// byte on storage before readiness, and a pass that pings, pauses for the
// interval and then tests, with no other call of these kinds in between.
// Which call writes the byte is the program's choice (its place in the
// file is the content tests' to check); that it is written, flushed and
// closed before readiness is not.
TEST_F(Pulsekeeper, MakesItsSystemCallsInOrder) {
  VELMAR_NEEDS_STRACE();
  Launch launch;
  launch.trace = (dir_.path() / "trace").string();
  auto process = start({"4"}, launch);
  expect(kReady);
  expect(kPing);
  expect(kPing);
  ASSERT_TRUE(process->wait_exit());
  const std::vector<std::string> calls = traced_calls(launch.trace);
  auto matching = [](const std::string &pattern) {
    return
        [re = std::regex(pattern)](const std::string &call) { return std::regex_match(call, re); };
  };

  std::smatch opened;
  ASSERT_FALSE(calls.empty()) << read_file(launch.trace);
  // The C library adds O_LARGEFILE itself in the board's 32-bit build, which
  // has 64-bit file offsets.
  ASSERT_TRUE(std::regex_match(
      calls[0], opened,
      std::regex(
          R"(openat\(AT_FDCWD, "pulsekeeper\.tmp", O_RDWR\|O_CREAT\|O_SYNC(?:\|O_LARGEFILE)?\|O_NOFOLLOW, 0644\) = (\d+))")))
      << calls[0];
  const std::string fd = opened[1];
  const auto ready = std::find_if(calls.begin(), calls.end(), matching(sent("READY=1")));
  ASSERT_NE(ready, calls.end()) << read_file(launch.trace);
  // Each step on the marker's descriptor, which stands in for FD.
  const std::vector<std::string> steps = {
      R"((write\(FD, "A", 1\)|pwrite64\(FD, "A", 1, 0\)|pwritev2?\(FD, \[\{iov_base="A", iov_len=1\}\], 1, 0.*\)) = 1)",
      R"(f(data)?sync\(FD\) = 0)",
      R"(close\(FD\) = 0)",
  };
  auto at = calls.begin() + 1;
  for (const std::string &step : steps) {
    const std::string pattern = std::regex_replace(step, std::regex("FD"), fd);
    at = std::find_if(at, ready, matching(pattern));
    ASSERT_NE(at, ready) << "no " << pattern << " between the open and READY=1 in\n"
                         << read_file(launch.trace);
    ++at;
  }

  const std::string closed = R"(close\(\d+\) = 0)";
  const std::vector<std::string> expected = {
      sent("READY=1"),           closed,
      sent("WATCHDOG=1"),        closed,
      pause_of("2", "0"),        R"(access\("pulsekeeper\.tmp", F_OK\) = 0)",
      sent("WATCHDOG=1"),        closed,
      pause_of("2", R"(\? .*)"),
  };
  const std::vector<std::string> pass(ready, calls.end());
  ASSERT_EQ(pass.size(), expected.size()) << read_file(launch.trace);
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(std::regex_match(pass[i], std::regex(expected[i])))
        << pass[i] << "\n  does not match  " << expected[i];
}

// A marker that cannot be opened: how the test makes it so, and what the
// failure notification must carry.
struct OpenFailure {
  const char *name;
  void (*prepare)(const fs::path &dir, Launch &launch);
  std::string error_text;
  int error_number;
  void (*check)(const fs::path &dir);  // nothing touched that should not be
};

std::string open_failure_name(const testing::TestParamInfo<OpenFailure> &info) {
  return info.param.name;
}

void PrintTo(const OpenFailure &failure, std::ostream *os) {
  *os << failure.name;
}

class OpenFails : public Pulsekeeper, public testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFails, ReportsTheErrorAndExits255WithoutReadiness) {
  Launch launch;
  GetParam().prepare(dir_.path(), launch);
  process::Result result = run({"2"}, launch);
  EXPECT_EQ(result.status, 255);
  const std::string text = "Failed to create file: " + GetParam().error_text;
  EXPECT_EQ(result.err, stderr_line("1") + failure_on_stderr(text));
  EXPECT_EQ(result.out, "");
  expect("<0>STATUS=" + text + "\nERRNO=" + std::to_string(GetParam().error_number));
  expect(status_of(text));
  expect_silence(0ms);
  GetParam().check(dir_.path());
}

INSTANTIATE_TEST_SUITE_P(
    Marker, OpenFails,
    testing::Values(
        OpenFailure{"SymlinkToFile",
                    [](const fs::path &dir, Launch &) {
                      write_file(dir / "target", "keep");
                      fs::create_symlink("target", dir / "pulsekeeper.tmp");
                    },
                    "Too many levels of symbolic links", ELOOP,
                    [](const fs::path &dir) {
                      EXPECT_EQ(read_file(dir / "target"), "keep");
                      EXPECT_TRUE(fs::is_symlink(dir / "pulsekeeper.tmp"));
                    }},
        OpenFailure{"DanglingSymlink",
                    [](const fs::path &dir, Launch &) {
                      fs::create_symlink("target", dir / "pulsekeeper.tmp");
                    },
                    "Too many levels of symbolic links", ELOOP,
                    [](const fs::path &dir) { EXPECT_FALSE(present(dir / "target")); }},
        OpenFailure{
            "Directory",
            [](const fs::path &dir, Launch &) { fs::create_directory(dir / "pulsekeeper.tmp"); },
            "Is a directory", EISDIR,
            [](const fs::path &dir) { EXPECT_TRUE(fs::is_empty(dir / "pulsekeeper.tmp")); }},
        OpenFailure{"WriteOnlyOldMarker",
                    [](const fs::path &dir, Launch &launch) {
                      write_file(dir / "pulsekeeper.tmp", "keep");
                      fs::permissions(dir / "pulsekeeper.tmp", fs::perms::owner_write);
                      launch.without_dac_override = true;
                    },
                    "Permission denied", EACCES,
                    [](const fs::path &dir) {
                      fs::permissions(dir / "pulsekeeper.tmp", fs::perms::owner_read,
                                      fs::perm_options::add);
                      EXPECT_EQ(read_file(dir / "pulsekeeper.tmp"), "keep");
                    }},
        OpenFailure{"UnwritableDirectory",
                    [](const fs::path &dir, Launch &launch) {
                      fs::create_directory(dir / "ro");
                      fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
                      launch.cwd = (dir / "ro").string();
                      launch.without_dac_override = true;
                    },
                    "Permission denied", EACCES,
                    [](const fs::path &dir) { EXPECT_TRUE(fs::is_empty(dir / "ro")); }},
        OpenFailure{
            "MissingDirectory",
            [](const fs::path &, Launch &launch) { launch.program = PULSEKEEPER_NODIR_PATH; },
            "No such file or directory", ENOENT,
            [](const fs::path &dir) { EXPECT_FALSE(present(dir / "missing")); }}),
    open_failure_name);

// Without a service manager only the notifications are missing.
TEST_F(Pulsekeeper, WithoutNotifySocketExitsTheSame) {
  Launch launch;
  launch.notify = false;
  process::Result refused = run({}, launch);
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.err, failure_on_stderr(kStartUpText));
  process::Result disabled = run({"0"}, launch);
  EXPECT_EQ(disabled.status, 0);
  EXPECT_EQ(disabled.err, stderr_line("0"));
  expect_silence(0ms);
  EXPECT_FALSE(present(marker()));
}

TEST_F(Pulsekeeper, WithoutNotifySocketPingsQuietlyAndHangsAfterRemoval) {
  Launch launch;
  launch.notify = false;
  auto process = start({"2"}, launch);
  ASSERT_TRUE(process->wait_err(stderr_line("1")));
  ASSERT_TRUE(wait_until([&] { return read_file(marker()) == "A"; }));

  // Pinging, it mostly sleeps.
  std::optional<ProcStat> start_stat = process::proc_stat(process->pid());
  usleep(1500 * 1000);
  std::optional<ProcStat> pinging = process::proc_stat(process->pid());
  ASSERT_TRUE(start_stat && pinging);
  EXPECT_LT(pinging->cpu_ticks - start_stat->cpu_ticks, 30u);
  EXPECT_TRUE(process->running());

  ASSERT_TRUE(fs::remove(marker()));
  EXPECT_TRUE(wait_until(
      [&] {
        std::optional<ProcStat> now = process::proc_stat(process->pid());
        return now && now->state == 'R' && now->cpu_ticks >= pinging->cpu_ticks + 50;
      },
      20s));
  EXPECT_TRUE(process->running());
  EXPECT_EQ(process->err(), stderr_line("1") + hang_on_stderr(kHangText));
  EXPECT_EQ(process->out(), "");
  expect_silence(0ms);
}

}  // namespace
